// The Data page's file browser: a folder's entries through ZELEnumFSChildren (folders open on a
// click, ".." goes up), a file's size and times through ZELGetFSInfo, and files chosen with the
// open picker, which answers later through its callback so the page keeps running.
var filesExt = window.external;
var filesFolder = "";

function FilesElement(id) {
  return document.getElementById(id);
}

function FilesText(text) {
  return ("" + text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// "file://C:\dir\name" or "folder://C:\dir\name" to its kind and path.
function FilesEntry(text) {
  var folder = text.indexOf("folder://") == 0;
  var path = text.substring(folder ? 9 : 7);
  return {folder: folder, path: path, name: path.substring(path.lastIndexOf("\\") + 1)};
}

function FilesShowInfo(path) {
  var info = filesExt.ZELGetFSInfo(path, 0);
  var line = FilesElement("filesInfo");
  if (info[0] != 0) {
    line.innerHTML = FilesText(path) + ": no information (" + info[1] + ")";
    return;
  }
  line.innerHTML = FilesText(path) + ": " + info[2] + " bytes, written " + info[8];
}

function FilesList(folder) {
  // The folder's long form names it with its macros expanded.
  var info = filesExt.ZELGetFSInfo(folder, 0);
  if (info[0] == 0 && info[10]) folder = info[10];
  if (folder.indexOf("%") >= 0) {
    var expanded = filesExt.ZELProcessSystemMacro(folder);
    if (expanded[0] == 0 && expanded[1] && expanded[1].indexOf("%") < 0) folder = expanded[1];
  }
  var answer = filesExt.ZELEnumFSChildren(folder, 0);
  var list = FilesElement("filesList");
  if (answer[0] != 0) {
    list.innerHTML = "<div class=\"line\">Cannot list " + FilesText(folder) + "</div>";
    return;
  }
  filesFolder = folder;
  FilesElement("filesFolder").value = folder;
  var entries = [];
  for (var i = 1; i < answer.length; ++i) entries.push(FilesEntry(answer[i]));
  entries.sort(function (a, b) {
    if (a.folder != b.folder) return a.folder ? -1 : 1;
    return a.name.toLowerCase() < b.name.toLowerCase() ? -1 : 1;
  });
  var html = "<div class=\"line\"><a href=\"#\" onclick=\"FilesUp(); return false;\">..</a></div>";
  for (var j = 0; j < entries.length; ++j) {
    var e = entries[j];
    var call = e.folder ? "FilesList" : "FilesShowInfo";
    html += "<div class=\"line\"><a href=\"#\" onclick=\"" + call + "(FilesPathAt(" + j + ")); return false;\">" +
            FilesText(e.name) + (e.folder ? "\\" : "") + "</a></div>";
  }
  list.innerHTML = html;
  window.filesEntries = entries;
}

function FilesPathAt(index) {
  return window.filesEntries[index].path;
}

function FilesUp() {
  var cut = filesFolder.lastIndexOf("\\");
  if (cut > 2) FilesList(filesFolder.substring(0, cut));
}

// The picker's answer: quoted full paths separated by commas, or "" when it was cancelled.
function FilesPicked(choice) {
  var out = FilesElement("filesPicked");
  if (!choice) {
    out.innerHTML = "Nothing chosen.";
    return;
  }
  var paths = ("" + choice).match(/"[^"]*"/g) || [];
  var html = "";
  for (var i = 0; i < paths.length; ++i) html += "<div class=\"line\">" + FilesText(paths[i].slice(1, -1)) + "</div>";
  out.innerHTML = html;
  if (paths.length) FilesShowInfo(paths[0].slice(1, -1));
}

function FilesOpenPicker() {
  filesExt.ZELSelectOpenFileName(FilesPicked, "Choose files", "All files:*.*;Text files:*.txt,*.log", 1,
                                 filesFolder + "\\", 1);
}

// Starts in the given folder, else in the user's data folder.
function FilesStart(folder) {
  FilesList(folder || "%LOCALAPPDATA%");
}
