// The core script that every page of the application loads through its "ZELInitialize" tag. The
// pre-processor puts the conditional-compilation header in front of it.

// Adds a script file to the page, in front of the initialisation tag; what pre-processed
// "@import" lines of scripts turn into.
function ZELInclude(source, language, defer) {
  var anchor = document.getElementById("ZELInitialize");
  return window.external.ZELInclude(source, language || "JScript", defer ? true : false, anchor);
}

// The width and height in pixels that an HTML text takes in the given font, as "width,height";
// within the given width when there is one.
function TFHAF94159KR5608L2ek6VIET519224A77200_IBNYdpfvjrkrZkraIfpx(html, fontName, width) {
  var box = document.createElement("div");
  box.style.position = "absolute";
  box.style.visibility = "hidden";
  box.style.left = "-10000px";
  box.style.top = "-10000px";
  if (fontName) box.style.fontFamily = fontName;
  if (width) box.style.width = width + "px";
  box.innerHTML = html;
  document.body.appendChild(box);
  var extent = box.offsetWidth + "," + box.offsetHeight;
  document.body.removeChild(box);
  return extent;
}

// The page's own container, for the calls that name one (a page that closes its own window).
var ZELSELFCONTAINERID = (function () {
  try {
    return window.external.ZELGetWindow()[1];
  } catch (e) {
    return null;
  }
})();
