// The System page: facts about the machine, the screen, the user's idle time, a button that starts
// a program and shows its exit code, and a host monitor of the loopback host whose events are
// listed as they come. Opened for the demo's round, it presses its button once and leaves the
// monitor out.
var ext = window.external;
var monitor = null;

function Row(id, text) {
  var row = document.createElement("div");
  row.className = "line";
  row.innerHTML = text;
  document.getElementById(id).appendChild(row);
}

function SystemStart() {
  var e = ext.ZELGetEnvironmentData();
  Row("environment", "Platform " + e[1] + "." + e[2] + "." + e[3] + " " + e[5] + ", program " + e[7] + "." + e[8] +
      "." + e[9]);
  Row("environment", "User " + e[17] + " on " + e[18] + (e[21] ? " (administrator)" : ""));
  Row("environment", e[23] + " processors, " + Math.round(e[24] / 1048576) + " MB of memory");
  Row("environment", "Code page " + e[25] + ", languages " + e[26] + " / " + e[27]);
  var boot = ext.ZELGetSystemBootTime();
  if (boot[0] == 0) Row("environment", "Started " + boot[1]);
  // [0, monitors, virtual screen left, top, width, height, primary monitor left, top, width, height,
  // its work area left, top, width, height]
  var s = ext.ZELGetScreenInfo();
  if (s[0] == 0) {
    var screen = s[1] + " monitor(s), desktop " + s[4] + " x " + s[5] + ", work area " + s[12] + " x " + s[13];
    Row("screen", screen);
    ext.ZELLog("Demo: system page: " + screen);
  }
  window.setInterval(ShowIdle, 500);
  ShowIdle();
  var shared = new ZELCCGlobal();
  if (shared.systemRound == 1) {
    shared.systemRound = 2;
    document.getElementById("run").click();
    return;
  }
  // The round's page works unseen: shown, it would cover the application's window and its splash.
  // (where the demo opened it, below the caption of the window it belongs to)
  ext.ZELShowWindow(true, ext.ZELGetWindow()[1], "");
  monitor = new ZELHostMonitor("127.0.0.1", 1000, 1000, 5, 15, 100, "");
  var names = ["OnInitialize", "OnConnectionAvaliable", "OnConnectionUnavaliable", "OnConnectionQualityReport",
               "OnFinalize"];
  for (var i = 0; i < names.length; i++) (function (name) {
    monitor[name] = function () {
      var values = Array.prototype.slice.call(arguments);
      Row("monitor", name + (values.length ? ": " + values.join(", ") : ""));
      ext.ZELLog("Demo: system page: " + name);
    };
  })(names[i]);
  monitor.Start();
}

function ShowIdle() {
  var last = ext.ZELGetLastInputTickCount();
  document.getElementById("idle").innerHTML = last[0] == 0 ? String(ext.ZELGetTickCount() - last[1]) : "?";
}

function SystemStop() {
  if (monitor) monitor.Finalize();
}

// The program runs on its own; the page hears when it began and, with its exit code, when it ended.
function SystemRunProgram() {
  var program = document.getElementById("program").value;
  var args = document.getElementById("arguments").value;
  var started = ext.ZELShellExecute("open", program, args, "", 1, null, 2);
  document.getElementById("exitCode").innerHTML = started[0] == 0 ? "starting" : "did not start (" + started.join(", ") +
                                                                                      ")";
  if (started[0] != 0) ext.ZELLog("Demo: system page: " + program + " did not start (" + started.join(", ") + ")");
}

function ZELOnShellExecuteInitialize(a) {
  document.getElementById("exitCode").innerHTML = "running";
}

function ZELOnShellExecuteFinalize(a) {
  var code = a[a.length - 1];
  document.getElementById("exitCode").innerHTML = "exit code " + code;
  ext.ZELLog("Demo: system page: " + a[2] + " ended with exit code " + code);
  var shared = new ZELCCGlobal();
  if (shared.systemRound == 2) shared.systemExit = "" + code;
}
