// The demo's data page: contacts in a SQLite file and settings in an INI file, both in the user's
// data folder.
var ext = window.external;
var contacts = null;
var settings = null;
var settingsPath = "";

function Status(text) {
  ext.ZELLog("Demo data: " + text);
  document.getElementById("status").innerHTML = text;
}

// Text for a SQL string literal: quotes doubled, so typed text stays data.
function SqlText(text) {
  return "'" + String(text).replace(/'/g, "''") + "'";
}

function Html(text) {
  return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// The user's data folder (environment strings expanded), else the demo's own folder, else "".
function DataFolder() {
  try {
    var expanded = ext.ZELProcessSystemMacro("%LOCALAPPDATA%");
    if (expanded[0] == 0 && expanded[1] && expanded[1].indexOf("%") < 0) return expanded[1] + "\\";
  } catch (e) {
  }
  var loader = new ZELCCGlobal().LoaderPath || "";
  return loader.indexOf("\\") > 0 ? loader.replace(/[^\\\/]*$/, "") : "";
}

// A path with its environment strings expanded, as the user knows it (as written when they cannot be).
function Expanded(path) {
  try {
    var expanded = ext.ZELProcessSystemMacro(path);
    if (expanded[0] == 0 && expanded[1] && expanded[1].indexOf("%") < 0) return expanded[1];
  } catch (e) {
  }
  return path;
}

function OpenContacts() {
  contacts = new ZELSQLite();
  var path = "%LOCALAPPDATA%\\zelcc-demo-contacts.db";
  var created = contacts.Create(path);
  document.getElementById("contactsPath").innerHTML = Html(Expanded(path));
  if (!created.Success) {
    Status("contacts: cannot open the database (" + created.ErrorCode + " " + created.ErrorDescription + ")");
    contacts = null;
    return;
  }
  contacts.Execute("CREATE TABLE IF NOT EXISTS contacts(name TEXT NOT NULL, number TEXT NOT NULL)");
  var count = contacts.Execute("SELECT count(*) AS n FROM contacts").Data.First().Data.n;
  if (count == 0) {
    contacts.Execute("BEGIN; INSERT INTO contacts VALUES ('Ada Lovelace', '+44 20 7946 0018');" +
                     "INSERT INTO contacts VALUES ('Alan Turing', '+44 161 496 0754');" +
                     "INSERT INTO contacts VALUES ('Grace Hopper', '+1 202 555 0147');" +
                     "INSERT INTO contacts VALUES ('Linus Pauling', '+1 503 555 0199'); COMMIT");
  }
  // LIKE '%text%' finds names containing the text, without regard to case or accents.
  contacts.SetCustomLike();
}

function ShowContacts() {
  var table = document.getElementById("contacts");
  while (table.rows.length > 1) table.deleteRow(1);
  if (!contacts) return;
  var search = document.getElementById("search").value;
  var sql = "SELECT name, number FROM contacts" +
            (search ? " WHERE name LIKE " + SqlText("*%" + search + "%") : "") + " ORDER BY name";
  var answer = contacts.Execute(sql);
  if (!answer.Success) {
    Status("contacts: " + answer.ErrorDescription);
    return;
  }
  var rows = answer.HasRows ? answer.Data.All().Data : [];
  for (var i = 0; i < rows.length; i++) {
    var row = table.insertRow(-1);
    row.insertCell(-1).innerHTML = Html(rows[i].name);
    row.insertCell(-1).innerHTML = Html(rows[i].number);
  }
  Status(rows.length + " contact" + (rows.length == 1 ? "" : "s") + " shown");
}

function AddContact() {
  var name = document.getElementById("newName").value;
  var number = document.getElementById("newNumber").value;
  if (!contacts || !name || !number) {
    Status("a contact needs a name and a number");
    return;
  }
  var added = contacts.Execute("INSERT INTO contacts VALUES (" + SqlText(name) + ", " + SqlText(number) + ")");
  Status(added.Success ? "contact " + added.RowID + " added" : "not added: " + added.ErrorDescription);
  document.getElementById("newName").value = "";
  document.getElementById("newNumber").value = "";
  ShowContacts();
}

// ---- Settings ----

function LoadSettings() {
  var folder = DataFolder();
  if (!folder) {
    Status("settings: no data folder to keep them in");
    return;
  }
  settingsPath = folder + "zelcc-demo-settings.ini";
  document.getElementById("settingsPath").innerHTML = Html(settingsPath);
  // Flag 2: the file is made when it is missing.
  settings = new ZELINIFile(settingsPath, 2);
  document.getElementById("displayName").value = settings.Get("Account", "DisplayName", "Demo user").Value;
  document.getElementById("ringVolume").value = settings.Get("Sound", "RingVolume", "80").Value;
  document.getElementById("autoAnswer").checked = settings.Get("Calls", "AutoAnswer", "0").Value == "1";
}

function SaveSettings() {
  if (!settings) return;
  var volume = parseInt(document.getElementById("ringVolume").value, 10);
  if (isNaN(volume) || volume < 0 || volume > 100) {
    Status("the ring volume is a number from 0 to 100");
    return;
  }
  var written = settings.Set("Account", "DisplayName", document.getElementById("displayName").value).Success &&
                settings.Set("Sound", "RingVolume", volume).Success &&
                settings.Set("Calls", "AutoAnswer", document.getElementById("autoAnswer").checked ? 1 : 0).Success;
  Status(written ? "settings saved" : "the settings could not be written");
}

function ResetSettings() {
  if (!settings) return;
  settings.Delete("Account", "DisplayName");
  settings.Delete("Sound", "RingVolume");
  settings.Delete("Calls", "AutoAnswer");
  settings = null;
  LoadSettings();
  Status("settings reset");
}

function DataStart() {
  OpenContacts();
  ShowContacts();
  LoadSettings();
  FilesStart();
  // (where the demo opened it, below the caption of the window it belongs to)
  ext.ZELShowWindow(true, ext.ZELGetWindow()[1], "");
}
