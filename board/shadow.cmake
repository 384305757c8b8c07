# The account passwords /etc/shadow of the image, mode 0600:
#   cmake -DHASH=<crypt(3) hash, or empty> -DOUT=<file> -P shadow.cmake
# (also include()d by the build with HASH and OUT set). An empty HASH leaves
# root without a password; the other accounts never log in.
if(NOT DEFINED OUT)
	message(FATAL_ERROR "shadow.cmake: OUT is not set")
endif()
if(HASH MATCHES "[:\n\r \t]")
	message(FATAL_ERROR "the root password hash must be a crypt(3) hash: no ':', blanks or line breaks")
endif()
if(NOT HASH STREQUAL "" AND NOT HASH MATCHES "^\\$[0-9a-z]+\\$")
	message(FATAL_ERROR "the root password hash must be a crypt(3) hash such as $6$salt$...")
endif()
file(WRITE "${OUT}.tmp"
	"root:${HASH}::0:99999:7:::\n"
	"daemon:*:0:0:99999:7:::\n"
	"network:*:0:0:99999:7:::\n"
	"dnsmasq:*:0:0:99999:7:::\n"
	"nobody:*:0:0:99999:7:::\n")
file(CHMOD "${OUT}.tmp" PERMISSIONS OWNER_READ OWNER_WRITE)
file(RENAME "${OUT}.tmp" "${OUT}")
