// The System page: facts about the machine, the screen, the user's idle time and a host monitor of
// the loopback host whose events are listed as they come.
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
  var s = ext.ZELGetScreenInfo();
  if (s[0] == 0)
    Row("screen", s[1] + " monitor(s), desktop " + s[4] + " x " + s[5] + ", work area " + s[13] + " x " + s[14]);
  window.setInterval(ShowIdle, 500);
  ShowIdle();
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
