// The demo application: one round through what page script can do with window.external.
var ext = window.external;
var ticks = 0;
var timer = null;
var stay = false;
var countdown = 20;
var instanceName = "zelcc-demo";

function Line(text) {
  ext.ZELLog("Demo: " + text);
  var lines = document.getElementById("lines");
  if (lines) {
    var line = document.createElement("div");
    line.className = "line";
    line.innerHTML = text;
    lines.appendChild(line);
  }
}

function DataPath(name) {
  return "%LOCALAPPDATA%\\zelcc-demo-" + name;
}

// Writes a package into the user's data folder and reads it back.
function PackageRound() {
  var path = DataPath("demo.pkg");
  var written = new ZELPackage(path);
  if (!written.Create(ZELPKG_TAGGED).Success) {
    Line("package: cannot create " + path);
    return false;
  }
  written.AddData("note.txt", ZELPKG_CONTENT_TYPE_FILE, "Written by the ZELCC demo", 0);
  written.Close();
  var read = new ZELPackage(path);
  if (!read.Open("").Success) {
    Line("package: cannot open " + path);
    return false;
  }
  var note = read.GetData("\\note.txt", "ansi").Content;
  read.Close();
  Line("package read back: " + note);
  return note == "Written by the ZELCC demo";
}

// A second start of the demo hands its command line here; the answer 8194 ends that start.
function ZELOnZELCCInstanceMsg(a) {
  var text = a[0];
  Line("forwarded command line: " + text);
  if (("" + text).indexOf("stay") >= 0) DemoStay();
  if (("" + text).indexOf("close") >= 0) DemoClose();
  if (("" + text).indexOf("contacts") >= 0) DemoOpenContacts();
  if (("" + text).indexOf("data") >= 0) DemoOpenData();
  if (("" + text).indexOf("system") >= 0) DemoOpenSystem();
  if (("" + text).indexOf("tone") >= 0) DemoPlayTone();
  if (("" + text).indexOf("restore") >= 0) Line("restored: " + ext.ZELRestoreWindow(ext.ZELGetWindow()[1]));
  var notes = new ZELPackage(DataPath("forwarded.pkg"));
  if (notes.Create(0).Success) {
    notes.AddData("text.txt", ZELPKG_CONTENT_TYPE_FILE, "" + text, 0);
    notes.Close();
  }
  return 8194;
}

// A "Message" request on the instance's pipe; the return value is the reply.
function ZELCCOnIPCMessage(a) {
  var text = a[1];
  Line("pipe message: " + text);
  return "ZELCC Demo received: " + text;
}

// The page and what it loads are complete: its container is ready. The rest of the round runs from
// here, so the window shows as soon as its page is in.
function ZELOnContainerReady(a) {
  Line("loader page complete");
  window.setTimeout(DemoRound, 0);
}

// Closing the application's window ends the program (it is the main window).
function DemoClose() {
  ext.ZELCloseWindow(ext.ZELGetWindow()[1], 0, 0);
}

// The window asks its page before it closes: with "Really close?" unticked the page keeps it open.
function ZELOnClosingWindow(force) {
  if (document.getElementById("reallyClose").checked) return ZELACTION_CONTINUE;
  Line("closing cancelled: tick \"Really close?\" to let the window close");
  return ZELACTION_CANCEL;
}

// The window has no title bar of the desktop's: a drag in the page moves it.
function ZELOnMouseStartMoving() {
  return ZELACTION_CONTINUE;
}

// The window was opened hidden: it gets its title and shows itself centred once its page is in.
function ShowWindow() {
  var self = ext.ZELGetWindow()[1];
  ext.ZELSetWindowTitleBarText(self, "ZELCC Demo %zelccversion%");
  ext.ZELShowWindow(true, self, "center");
  var rect = ext.ZELGetWindowRect();
  var state = ext.ZELGetWindowState();
  Line("window shown at " + rect[1] + "," + rect[2] + " size " + (rect[3] - rect[1]) + "x" + (rect[4] - rect[2]) +
       ((state[1] & 0x200) ? ", visible" : ", hidden"));
}

// The window opened with its skin's splash over the page (WB_USESPLASH); the page takes it away
// once the first message box is answered.
function RemoveSplash() {
  var code = ext.ZELShowSplash(ext.ZELGetContainer()[1], false);
  Line(code == 0 ? "splash removed" : "the splash stays (" + code + ")");
}

// Where a window that belongs to the demo's window opens: below its caption, a little in from its
// left edge, so that the caption and its buttons stay in view (the window stays above the demo's);
// within the work area. `width` and `height` are its page's, a frame and a caption around them.
function UnderCaption(width, height) {
  var r = ext.ZELGetWindowRect(ext.ZELGetWindow()[1]);
  var s = ext.ZELGetScreenInfo();
  var x = r[1] + 24, y = r[2] + 40;
  if (s[0] == 0) {
    x = Math.max(s[10], Math.min(x, s[10] + s[12] - width - 8));
    y = Math.max(s[11], Math.min(y, s[11] + s[13] - height - 24));
  }
  return [x, y];
}

// The data page (contacts and settings) in a window of its own that belongs to the demo's window
// (opened in its container: above it, off the screen while it is minimised, closed with it); the
// demo stays open beside it.
function DemoOpenData() {
  DemoStay();
  var at = UnderCaption(520, 600);
  var opened = ext.ZELNewWindow(ext.ZELGetContainer()[1], "loader:\\data.html", "ZELCC Demo - Data", at[0], at[1],
                                520, 600, 0, null, "zelcc-demo-data", "", WB_ALLOWSSCROLLBAR, "");
  Line(opened[0] == 0 ? "data page opened" : "the data page did not open (" + opened[0] + ")");
}

// The contacts page: a list view of the page's contacts in a window of its own that belongs to the
// demo's window.
function DemoOpenContacts() {
  DemoStay();
  var at = UnderCaption(480, 620);
  var opened = ext.ZELNewWindow(ext.ZELGetContainer()[1], "loader:\\contacts.html", "ZELCC Demo - Contacts", at[0],
                                at[1], 480, 620, 0, null, "zelcc-demo-contacts", "", 0, "");
  Line(opened[0] == 0 ? "contacts page opened" : "the contacts page did not open (" + opened[0] + ")");
}

// The System page: the machine, the screen, idle time and a host monitor, in a window of its own
// that belongs to the demo's window. Its skin draws its caption with its title and a close button,
// as no desktop may frame it.
function DemoOpenSystem() {
  DemoStay();
  var at = UnderCaption(480, 420);
  var opened = ext.ZELNewWindow(ext.ZELGetContainer()[1], "loader:\\system.html", "ZELCC Demo - System", at[0],
                                at[1], 480, 420, 0, null, "zelcc-demo-system", "#DemoPage", WB_ALLOWSSCROLLBAR, "");
  Line(opened[0] == 0 ? "system page opened" : "the system page did not open (" + opened[0] + ")");
}

// The demo's icon in the notification area: a click shows the window, the right button opens a
// menu to show it or quit.
var trayIcon = null;
var trayMenu = null;

function DemoTray() {
  var picture = String(location.href).replace(/^zel:/, "").replace(/[^\\\/]*$/, "logo.png");
  var made = ext.ZELNACreate(ext.ZELGetContainer()[1], picture, "ZELCC Demo", undefined, undefined, undefined);
  if (made[0] != 0) {
    Line("no tray icon (" + made[0] + ")");
    return;
  }
  trayIcon = made[1];
  trayMenu = new ZELMenu("demo-tray", "#DemoMenu");
  trayMenu.AppendScript("Show", "TrayShow()", null, -1, "show", "");
  trayMenu.AppendScript("Quit", "window.external.ZELCCExit(0)", null, -1, "quit", "");
  Line("tray icon added");
}

function TrayShow() {
  ext.ZELShowWindow(true, ext.ZELGetWindow()[1], "");
  Line("shown from the tray");
}

function ZELOnNAMouseUp(source, a) {
  if (a[3] == "right") trayMenu.Track("visible");
  else TrayShow();
}

// A window that keeps the demo's window waiting until it closes: opened in the demo's container
// (its owner), which takes no input meanwhile; a click on it brings the modal window up.
function DemoModal() {
  var opened = ext.ZELNewWindow(ext.ZELGetContainer()[1], "loader:\\modal.html", "ZELCC Demo - Modal",
                                -1, -1, 360, 200, 0, null, "zelcc-demo-modal", "#DemoWindow", WB_MODAL, "");
  Line(opened[0] == 0 ? "modal window opened" : "the modal window did not open (" + opened[0] + ")");
}

// A script array as text: [0, 6, null, "false"].
function ArrayText(a) {
  var parts = [];
  for (var i = 0; i < a.length; ++i) parts.push(a[i] === null ? "null" : typeof a[i] == "string" ? '"' + a[i] + '"' : String(a[i]));
  return "[" + parts.join(", ") + "]";
}

// The program's own message box: Sim and N\u00e3o, a check box, an input field and a details window.
function DemoMessageBox() {
  if (typeof ext.ZELMessageBox == "undefined") {
    Line("message box: ZELMessageBox is not available");
    return;
  }
  var answer = ext.ZELMessageBox(null, "Go on with the demo?", "Details, \"The program draws this box itself.\"",
                                 "ZELCC Demo", 4, "EDIT, -1, 20, 0, \"your name\"", "Remember the answer, true", "",
                                 "", "", "", "", "", null);
  Line("message box: " + ArrayText(answer));
}

// echo and prompt stand in front of the browser's dialogs.
function DemoEcho() {
  Line("echo: " + echo("Hello from echo"));
}

function DemoPrompt() {
  var name = prompt("Your name?", "ZELCC");
  Line("prompt: " + (name === null ? "null" : '"' + name + '"'));
}

// A small notice of the demo's window that slides in from the bottom right of the screen. Its skin
// has the title at the left and the close button only, which a narrow window has room for.
function DemoNotify() {
  var opened = ext.ZELNewWindow(ext.ZELGetContainer()[1], "loader:\\notify.html", "ZELCC Demo - Notice", -1, -1, 280,
                                96, 0, null, "zelcc-demo-notice", "#DemoPage", 0, "");
  Line(opened[0] == 0 ? "notice opened" : "the notice did not open (" + opened[0] + ")");
}

// A panel of the demo's window that follows it: centred under it, shown and hidden with it.
function OpenPanel() {
  var self = ext.ZELGetWindow()[1];
  var panel = ext.ZELNewWindow(ext.ZELGetContainer()[1], "loader:\\panel.html", "ZELCC Demo - Panel", -1, -1, 400,
                               64, 0, null, "zelcc-demo-panel", "", 0, "");
  if (panel[0] != 0) {
    Line("the follower panel did not open (" + panel[0] + ")");
    return;
  }
  ext.ZELSetWindowPlacement(panel[1], null, self, self, null, null, "bottom-center", 0);
  Line("follower panel placed bottom-center");
}

// The skin's caption buttons minimise, maximise and restore the window; the page hears of it.
function ZELOnAfterMinimizeWindow() {
  Line("ZELOnAfterMinimizeWindow");
}

function ZELOnAfterRestoreWindow() {
  Line("ZELOnAfterRestoreWindow");
}

// The demo's popup menus, drawn with the skin "#DemoMenu": the "Menu" button's, and the log
// area's context menu. What was chosen, and why a menu closed, goes to the log.
var demoMenus = null;

function DemoMenus() {
  if (demoMenus) return demoMenus;
  var sub = new ZELMenu("demo-sub", "#DemoMenu");
  sub.AppendString("Sub-menu item one", 201);
  sub.AppendString("Sub-menu item two", 202);
  var main = new ZELMenu("demo-main", "#DemoMenu");
  main.AppendString("Open", 101, null, 10, "open", "");
  main.AppendString("Folder", 102, null, 11, "folder", "");
  main.AppendString("Show ticks", 103, null, -1, "ticks", "checked");
  main.AppendString("More", 0, null, -1, "", "title-separator");
  main.AppendString("Sort up", 104, null, -1, "up", "ascending");
  main.AppendString("Sort down", 105, null, -1, "down", "descending");
  main.AppendString("#2B5797", 106, null, -1, "colour", "color-item");
  main.AppendSeparator();
  main.AppendString("More items", sub, null, 12, "", "sub-menu");
  main.AppendString("Asked from the page", 107, null, -1, "asked", "callback");
  var log = new ZELMenu("demo-log", "#DemoMenu");
  log.AppendString("Mark the log", 301, null, 12, "mark", "bold");
  log.AppendScript("Clear the log", "DemoClearLog()", null, 9, "clear", "");
  demoMenus = {main: main, log: log};
  return demoMenus;
}

function DemoMenu() {
  DemoStay();
  DemoMenus().main.Track("visible");
}

function DemoLogMenu() {
  DemoMenus().log.Track("visible");
  return false;
}

function DemoClearLog() {
  document.getElementById("lines").innerHTML = "";
  Line("log cleared");
}

// The callback item's menu is asked once; later openings show the same one.
function ZELOnCallbackMenu(a) {
  var asked = new ZELMenu("demo-asked", "#DemoMenu");
  asked.AppendString("Made by the page", 401);
  return asked;
}

function ZELOnMenuContextMenu(a) {
  Line("ZELOnMenuContextMenu: command " + a[1] + ", data " + a[2]);
}

function ZELOnAfterTrackMenu(a) {
  Line("ZELOnAfterTrackMenu: command " + a[0] + ", close reason " + a[2]);
}

function DemoStay() {
  stay = true;
  Line("the demo stays open until its window is closed");
}

// The script classes this page sees.
function ListClasses() {
  var names = ["ZELCCGlobal", "ZELGlobal", "ZELCCObjectScope", "ZELThread", "ZELPackage", "ZELList", "ZELDictionary",
               "ZELBinary", "ZELINIFile", "ZELRegKey", "ZELSQLite", "ZELHTTP", "ZELImageList", "ZELRadio", "ZELSIP",
               "ZELMenu", "ZELZimra", "ZELHTTPServer", "ZELWebSocketServer"];
  var seen = [];
  for (var i = 0; i < names.length; i++) {
    if (typeof window[names[i]] != "undefined") seen.push(names[i]);
  }
  Line("script classes: " + seen.join(", "));
}

// Both of the demo's windows count themselves in the process-wide values.
function CountVisit() {
  var shared = new ZELCCGlobal();
  shared.visits = (shared.visits || 0) + 1;
}

// A page on a thread of its own adds 1 to 10; its exit value comes back through Wait.
function ThreadRound() {
  var thread = new ZELThread(document.URL.replace(/[^\/\\]*$/, "thread.html"), 10, 0);
  if (!thread.Start().Success) {
    Line("the thread page did not start");
    return;
  }
  var waited = thread.Wait(10000);
  Line(waited.Success ? "thread page returned " + waited.ExitArguments : "the thread page did not end");
}

// The System page joins the round: it presses its own button once (ZELCCGlobal tells it so) and
// the round waits for the exit code of the program it starts (at most 10 s more).
function SystemRound() {
  new ZELCCGlobal().systemRound = 1;
  var opened = ext.ZELNewWindow(ext.ZELGetContainer()[1], "loader:\\system.html", "ZELCC Demo - System", -1, -1,
                                480, 420, 0, null, "zelcc-demo-system", "#DemoPage", WB_ALLOWSSCROLLBAR, "");
  Line(opened[0] == 0 ? "system page opened for the round" : "the system page did not open (" + opened[0] + ")");
}

function SystemRoundDone() {
  var code = new ZELCCGlobal().systemExit;
  if (!code) return countdown <= -40;
  Line("system page's program ended with exit code " + code);
  return true;
}

function Tick() {
  ticks++;
  document.getElementById("ticks").innerHTML = "" + ticks;
  if (ticks == 2) Line("timer ticked twice");
  if (ticks >= 3 && !stay) {
    countdown--;
    if (countdown <= 0 && SystemRoundDone()) {
      window.clearInterval(timer);
      Line("ZELCCGlobal visits: " + new ZELCCGlobal().visits);
      Line("round complete");
      ext.ZELCCExit(0);
    }
  }
}

function DemoStart() {
  var version = ext.ZELGetVersion();
  Line("version " + version[1] + "." + version[2] + "." + version[3]);
  ShowWindow();
  NestSecondPage();
  FillLongList();
  DemoTray();
  window.setInterval(AdvanceProgress, 100);
}

// The group box's long list, which its scroll bar pages through.
function FillLongList() {
  var list = document.getElementById("longList");
  var html = "";
  for (var i = 1; i <= 60; i++) html += "<div>List item " + i + "</div>";
  list.innerHTML = html;
}

// The progress bar runs from 0 to 100 % and starts again.
var progressValue = 0;
function AdvanceProgress() {
  var bar = document.getElementById("progress");
  progressValue = (progressValue + 2) % 102;
  bar.setAttribute("ZELProgressPercentValue", progressValue);
  bar.ZELRedraw();
}

// The second page once more, nested in this page: an element with a container of its own, whose
// start page lies beside this one.
function NestSecondPage() {
  var nested = document.createElement("div");
  nested.id = "nested";
  nested.setAttribute("Loader", String(location.href).replace(/[^\\\/]*$/, "page2.html"));
  nested.setAttribute("Method", "zel");
  nested.style.cssText = "behavior: url(#default#ZELContainer); position: absolute; right: 16px; top: 0px; " +
                         "width: 230px; height: 96px";
  document.body.appendChild(nested);
  Line("nested page at " + nested.getAttribute("Loader"));
}

// The window maximised and restored again, as the skin's caption buttons do it: where a window
// manager runs, it sizes the window on the desktop; where none runs, the program does. `then` runs
// once the window is back.
function SizeRound(then) {
  var self = ext.ZELGetWindow()[1];
  var size = function () {
    var r = ext.ZELGetWindowRect(self);
    return (r[3] - r[1]) + "x" + (r[4] - r[2]);
  };
  var normal = size();
  ext.ZELMaximizeWindow(self);
  window.setTimeout(function () {
    Line("window maximised: " + normal + " to " + size());
    ext.ZELRestoreWindow(self);
    window.setTimeout(function () {
      Line("window restored: " + size());
      then();
    }, 500);
  }, 500);
}

function DemoRound() {
  OpenPanel();
  var id = ext.ZELCCCreateID(instanceName);
  Line("instance id: " + (id[0] == 0 ? "registered" : "code " + id[0]));
  Line("package round: " + (PackageRound() ? "passed" : "failed"));
  ListClasses();
  CountVisit();
  ThreadRound();
  // The second page gets a window and a container of its own; its page shows the window.
  var second = ext.ZELNewWindow(null, "loader:\\page2.html", "ZELCC Demo - Second page", 40, 40, 320, 200, 0, null,
                                "zelcc-demo-second", "", 0, "");
  Line(second[0] == 0 ? "second page opened" : "the second page did not open (" + second[0] + ")");
  SystemRound();
  SizeRound(AnswerRound);
}

function AnswerRound() {
  alert("Hello from the ZELCC demo");
  Line("message box answered");
  RemoveSplash();
  timer = window.setInterval(Tick, 250);
  ext.ZELSetApplicationAsReady();
}

// The skinned behaviors: their clicks (with the skin layer hit) and states go to the log; the
// painter of the kinds draws their skins.
function DemoBehaviorClick(element) {
  // The element hears its own click and then the skin's, which names the layer under the pointer;
  // the log keeps the skin's.
  var layer = window.event ? window.event.ZELEventData : undefined;
  if (layer === undefined) return;
  Line(element.id + " clicked (" + element.ZELName + ", state " + element.State + ", layer " + layer +
       (element.type == "checkbox" ? ", checked " + element.checked : "") + ")");
}

// "Play tone": the package's tone through a sound player, which the audio meter and the audio
// scope follow until it ends.
var tone = null;
function DemoPlayTone() {
  if (tone) return;
  var path = String(location.href).replace(/^zel:/, "").replace(/[^\\\/]*$/, "tone.wav");
  // The last argument 1 plays asynchronously: the handle comes back while the tone plays.
  var played = ext.ZELPlaySound(0, -1, path, "", 0, 0, 0, 1, 1);
  if (played[0] != 0) {
    Line("the tone cannot play (" + played[0] + ")");
    return;
  }
  tone = played[1];
  document.getElementById("meter").setAttribute("SourceData", tone);
  var scope = document.getElementById("scope");
  scope.setAttribute("ASSourceData", tone);
  Line("tone playing" + (scope.ZELPlay() == 0 ? "" : " without the scope"));
}

function ZELOnPlaySoundFinalize(handle) {
  if (!tone) return;
  document.getElementById("scope").ZELStop();
  document.getElementById("meter").removeAttribute("SourceData");
  ext.ZELStopSound(tone);
  tone = null;
  Line("tone ended");
}

// Every form of the page announces its submissions to the application.
function ZELOnWBFormSubmit(data) {
  Line("form submitted");
}
