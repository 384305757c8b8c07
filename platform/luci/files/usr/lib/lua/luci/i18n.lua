-- Translations. The stand-in carries English only: every text is its own
-- translation, and the translation table sent to the browser is empty.
local M = {}

M.context = { lang = "en", parent = nil }

function M.setlanguage(lang)
	M.context.lang = "en"
	return M.context.lang
end

function M.translate(text)
	return text
end

function M.translatef(fmt, ...)
	return string.format(M.translate(fmt), ...)
end

-- The table of the current language, text -> translation.
function M.dump()
	return {}
end

return M
