// The contacts page: a list view filled from the page's own table of 200 contacts, with check
// boxes, sorting on a column click through a page function, and its events in the log below it.
var ext = window.external;

// The page's table of contacts: every first name with every family name, a number and a presence.
var FIRST_NAMES = ["Ana", "Bruno", "Carla", "Diego", "Elisa", "Fabio", "Gabriela", "Hugo", "Ines", "Joao",
                   "Karina", "Lucas", "Marta", "Nuno", "Olga", "Paulo", "Rita", "Sergio", "Tania", "Vitor"];
var FAMILY_NAMES = ["Almeida", "Barros", "Costa", "Dias", "Esteves", "Faria", "Gomes", "Lima", "Moura", "Nunes"];
var PRESENCES = ["Available", "Busy", "Away", "Offline", "In a call"];
var COLUMNS = ["Name", "Number", "Presence"];

var contacts = [];   // [name, number, presence] rows of the table
var sortColumn = 0;
var sortUp = true;

function ContactsLog(text) {
  ext.ZELLog("Contacts: " + text);
  var log = document.getElementById("contactsLog");
  var line = document.createElement("div");
  line.className = "line";
  line.innerHTML = text;
  log.insertBefore(line, log.firstChild);
}

function ContactsTable() {
  for (var i = 0; i < FAMILY_NAMES.length; ++i) {
    for (var j = 0; j < FIRST_NAMES.length; ++j) {
      var n = i * FIRST_NAMES.length + j;
      contacts.push([FIRST_NAMES[j] + " " + FAMILY_NAMES[i], "+55 11 9" + (1000 + (n * 7919) % 9000) + "-" + (1000 + n),
                     PRESENCES[(n * 3) % PRESENCES.length]]);
    }
  }
}

// The contact behind a list item: its custom text is the contact's row in the table.
function ContactOf(list, id) {
  return contacts[parseInt(list.GetItemCustomParam(id), 10)];
}

function ContactsStart() {
  ContactsTable();
  var list = document.getElementById("contacts");
  list.SetMode(1);
  for (var c = 0; c < COLUMNS.length; ++c) list.AddColumn(c, COLUMNS[c], c == 0 ? 170 : 120);
  for (var i = 0; i < contacts.length; ++i) {
    var row = contacts[i];
    var id = list.AddItem(i, row[0], row[1] + "," + row[2], "checkbox", String(i), null, 0);
    // Contacts in a call stand out in the list.
    if (row[2] == "In a call") list.SetItemColor(id, "#FFF2CC", "");
  }
  GroupsStart();
  var place = list.getBoundingClientRect();
  ContactsLog(contacts.length + " contacts listed");
  ContactsLog("list at " + place.left + "," + place.top + " size " + (place.right - place.left) + "x" +
              (place.bottom - place.top));
  // The rows the list shows at once, once it is laid out on the screen: the row at its foot is the last.
  window.setTimeout(function () {
    var foot = list.GetItemFromPoint(10, place.bottom - place.top - 2, 0);
    ContactsLog("list shows " + (foot[0] == 0 ? list.GetItem(foot[1])[1] + 1 : 0) + " rows");
  }, 500);
  ext.ZELShowWindow(true, ext.ZELGetWindow()[1], "");
}

// The comparison the list calls with two item ids while it sorts.
function ContactsCompare(a, b) {
  var list = document.getElementById("contacts");
  var x = ContactOf(list, a)[sortColumn], y = ContactOf(list, b)[sortColumn];
  var order = x < y ? -1 : x > y ? 1 : 0;
  return sortUp ? order : -order;
}

function ContactsSort(data) {
  var column = data[0];
  sortUp = column == sortColumn ? !sortUp : true;
  sortColumn = column;
  var list = document.getElementById("contacts");
  list.SortItems("ContactsCompare");
  list.MarkColumn(column, sortUp ? 1 : 2);
  ContactsLog("sorted by " + COLUMNS[column] + (sortUp ? " ascending" : " descending"));
}

function ContactsClicked(selected) {
  var list = document.getElementById("contacts");
  if (selected.length) ContactsLog("clicked " + ContactOf(list, selected[0])[0]);
}

function ContactsOpened(selected) {
  var list = document.getElementById("contacts");
  if (selected.length) ContactsLog("opened " + ContactOf(list, selected[0]).join(", "));
}

function ContactsChecked() {
  var list = document.getElementById("contacts");
  ContactsLog(list.GetCheckedItems(-1).length + " contacts checked");
}

// The tree of groups: one group per presence, its contacts as rich-text items, and a link at the end.
function GroupsStart() {
  var tree = document.getElementById("groups");
  tree.Feeding = true;
  var groups = [];
  for (var p = 0; p < PRESENCES.length; ++p) {
    var group = tree.AddItem("root", "last", "[b]" + PRESENCES[p] + "[/b]", "", "children:yes", 20, "group " + p,
                             null, 0).Item;
    groups.push(group);
    for (var i = 0; i < contacts.length; ++i) {
      if (contacts[i][2] != PRESENCES[p]) continue;
      tree.AddItem(group, "last", contacts[i][0] + " [color=#707070]" + contacts[i][1] + "[/color]", "", "", 20,
                   String(i), null, 0);
    }
  }
  tree.AddItem("root", "last", "[link href=js:GroupsAbout()]About these groups[/link]", "", "disable:button", 20,
               "about", null, 0);
  tree.Feeding = false;
  // The last group opens, so the closed groups stay in sight above it.
  var open = groups[groups.length - 1];
  tree.ExpandItem(open);
  ContactsLog(PRESENCES.length + " groups in the tree");
  var place = tree.getBoundingClientRect();
  var first = tree.Get("itemrects", groups[0]).Client.split(", ");
  var opened = tree.Get("itemrects", open).Client.split(", ");
  var child = tree.Get("itemrects", tree.Get("itemchild", open).Item).Client.split(", ");
  ContactsLog("tree at " + place.left + "," + place.top + " lines " + first[1] + "," + opened[1] + "," + child[1] +
              " high " + first[3] + " wide " + (parseInt(first[0], 10) + parseInt(first[2], 10)) + " size " +
              (place.right - place.left) + "x" + (place.bottom - place.top));
}

function GroupsClicked(data) {
  var custom = data[1];
  if (custom.indexOf("group ") == 0) ContactsLog("group " + PRESENCES[parseInt(custom.substr(6), 10)] + " clicked");
  else if (custom != "about") ContactsLog("tree: " + contacts[parseInt(custom, 10)][0] + " clicked");
}

function GroupsExpanded(data, open) {
  ContactsLog("group " + PRESENCES[parseInt(data[1].substr(6), 10)] + (open ? " opened" : " closed"));
}

// The control that has the focus, logged once as it takes it: the page's focus and the control's
// own window both tell of it.
var focusedControl = "";
function ContactsFocus(name) {
  if (focusedControl == name) return;
  focusedControl = name;
  ContactsLog("the " + name + " has the focus");
}

function ContactsBlur(name) {
  if (focusedControl == name) focusedControl = "";
}

// Tab (and Shift+Tab) in the list or the tree hands the focus to the other one, and the control
// leaves the key alone: the page's two controls take turns, so the keyboard reaches both.
function ContactsKey(control) {
  var event = window.event;
  if (!event || !event.ZELEventData || event.ZELEventData[0] != 9) return;
  event.ZELReturnValue = false;
  document.getElementById(control.id == "contacts" ? "groups" : "contacts").focus();
}

function GroupsAbout() {
  ContactsLog("groups are the contacts' presences");
}
