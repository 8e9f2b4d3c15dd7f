var n = document.body.firstChild;
function walk(x, depth) { if (!x || depth > 30) return 0; return 1 + walk(x.firstChild, depth + 1) + walk(x.nextSibling, depth + 1); }
walk(document.documentElement, 0);
var all = document.getElementsByTagName('*');
all.length; all[3].tagName; all.item(2);
document.body.children.length;
var l = document.getElementsByTagName('li')[0];
l.parentNode.replaceChild(document.createElement('li'), l);
var c = document.getElementById('d').cloneNode(true);
document.body.appendChild(c);
c.id = 'd';
document.getElementById('d') === c;
