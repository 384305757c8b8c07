/*
 * The theme's behaviour: run once the client framework is ready, after the
 * header has built the menus. It opens the section of the current page,
 * marks the body with the page's node, drives the side menu on narrow
 * screens and tidies a few page elements. Texts are moved as text only.
 */
(function($) {
	'use strict';

	document.addEventListener('luci-loaded', function() {
		var $body = $('body'),
		    $loading = $('.main > .loading'),
		    $menu = $('.main > .main-left'),
		    $mask = $('.main-right > .darkMask'),
		    $content = $('.main > .main-right'),
		    headers = '.main > .main-left > .nav > .slide > .menu',
		    items = '.main > .main-left > .nav > .slide > .slide-menu > li',
		    loggedIn = $body.hasClass('logged-in'),
		    loc = Array.isArray(window.luciLocation) ? window.luciLocation.slice() : [],
		    lastItem = null;

		/* 1. The page is ready: the loading overlay goes. */
		$loading.fadeOut();

		/* 2. The current page's menu key. */
		var key = loc[0] == 'admin' ? loc.slice(1, 3).join('/') : loc.join('/');

		/* 3. Section headers open and shut their section; a submenu item
		 * marks itself and shows the overlay while its page loads. */
		$(headers).on('click', function() {
			var $header = $(this), $section = $header.next('.slide-menu');
			if (!$section.is(':visible')) {
				$header.addClass('active');
				$section.addClass('active');
				$section.stop(true, true).slideDown('fast');
			}
			else {
				$section.stop(true, true).slideUp('fast', function() {
					$header.removeClass('active');
					$section.removeClass('active');
				});
			}
			return false;
		});

		function markItem($item) {
			if (lastItem)
				lastItem.removeClass('active');
			$item.addClass('active');
			lastItem = $item;
			$loading.fadeIn('fast');
		}

		$(items + ' > a').on('click', function(ev) {
			markItem($(this).parent());
			ev.stopPropagation();
			return true;
		});

		$(items).on('click', function() {
			var href = $(this).children('a').first().attr('href');
			markItem($(this));
			if (href)
				window.location.href = href;
			return false;
		});

		/* 4. The current page's section is open and its item marked. */
		var found = false;
		if (!loggedIn) {
			loc = [ 'Main', 'Login' ];
		}
		else if (key !== '') {
			$(items + ' > a').each(function() {
				var $a = $(this), href = $a.attr('href') || '';
				if (href.indexOf(key) < 0)
					return;
				var $section = $a.closest('.slide-menu'), $header = $section.prev('.menu');
				if (!$section.is(':visible')) {
					$header.trigger('click');
					$section.stop(true, true);
				}
				$a.parent().addClass('active');
				lastItem = $a.parent();
				found = true;
			});
		}

		/* 5. The body names the page's node: node-admin-status, node-main-login. */
		if (found || !loggedIn) {
			var node = 'node-' + loc.slice(0, 2).join('-').toLowerCase().replace(/[\s\/]/g, '_');
			$body.addClass(node);
		}

		/* 6. The side menu on narrow screens: the menu button opens it over
		 * the dimmed content; the button or the dimming layer shuts it. */
		var sideOpen = false;

		function openSide() {
			$mask.stop(true, true).fadeIn('fast');
			$menu.css('width', '15rem');
			$content.css('overflow-y', 'hidden');
			sideOpen = true;
		}

		function closeSide() {
			$mask.stop(true, true).fadeOut('fast');
			$menu.css('width', '');
			$content.css('overflow-y', '');
			sideOpen = false;
		}

		$('header .showSide').on('click', function() {
			if (sideOpen)
				closeSide();
			else
				openSide();
		});

		$mask.on('click', function() {
			if (sideOpen)
				closeSide();
		});

		$(window).on('resize', function() {
			if ($(window).width() > 921) {
				$menu.css('width', '');
				$mask.stop(true, true).hide();
				$content.css('overflow-y', '');
				sideOpen = false;
			}
		});

		/* 7. Page tweaks. */
		$('legend').each(function() {
			var title = document.createElement('span');
			title.className = 'panel-title';
			title.textContent = this.textContent;
			this.parentNode.insertBefore(title, this.nextSibling);
		});

		$('.cbi-section-table-titles, .table-titles, .cbi-section-table-descr, .cbi-section-descr').each(function() {
			if ($.trim($(this).text()) === '')
				$(this).css('display', 'none');
		});

		$('input').attr('size', '0');

		$('.cbi-button-up, .cbi-button-down').val('__');

		$(headers).removeAttr('href');
	});
})(jQuery);
