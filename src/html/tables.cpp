// Table members: rows and cells found in the tree as it is, and rows, cells and sections made
// where the table model puts them.
#include "html/tables.h"

#include "html/collection.h"
#include "html/document.h"

namespace html {

namespace {

// Answers the table members of page script by walking the element tree at each call; no row or
// cell list is stored between calls. AddTableMembers registers the names and TableMember runs
// them, first checking that the element is of a fitting kind. Indexes are positions in the lists
// that RowsOf and CellsOf build, so reading an index, inserting and deleting agree on the
// numbering. Collections handed to script are instead filters over the tree, run by a Collection
// rooted at the element.
bool IsSection(const Node* n) {
  const Element* e = n ? n->AsElement() : nullptr;
  return e && (e->Is(u"THEAD") || e->Is(u"TBODY") || e->Is(u"TFOOT"));
}

bool IsRow(const Node* n) {
  return n && n->AsElement() && n->AsElement()->Is(u"TR");
}
bool IsCell(const Node* n) {
  return n && n->AsElement() && (n->AsElement()->Is(u"TD") || n->AsElement()->Is(u"TH"));
}

// The rows of a table (those of its head first, then its bodies and its own rows, then its
// foot) or of a section.
std::vector<Element*> RowsOf(const Element* holder) {
  // The order is by kind of section, not by place in the tree: with a TFOOT written before a
  // TBODY, the foot's rows still come last. Only direct children count, so rows of a table nested
  // in a cell stay out.
  std::vector<Element*> rows;
  if (!holder->Is(u"TABLE")) {
    for (Node* c : holder->children())
      if (IsRow(c)) rows.push_back(c->AsElement());
    return rows;
  }
  // With a tag, this takes the rows of the first child of that kind. With nullptr it takes, in
  // tree order, the table's own TR children and the rows of each TBODY.
  auto sectionRows = [&](const char16_t* tag) {
    for (Node* c : holder->children()) {
      // Text and comment children give no element and are passed over.
      const Element* e = c->AsElement();
      if (!e || !(tag ? e->Is(tag) : IsRow(c) || e->Is(u"TBODY"))) continue;
      if (IsRow(c))
        rows.push_back(c->AsElement());
      else
        for (Node* r : c->children())
          if (IsRow(r)) rows.push_back(r->AsElement());
      if (tag) return;  // one head, one foot
    }
  };
  sectionRows(u"THEAD");
  sectionRows(nullptr);
  sectionRows(u"TFOOT");
  return rows;
}

// Looks at direct children only, so cells of a table nested inside a cell are not counted.
std::vector<Element*> CellsOf(const Element* row) {
  std::vector<Element*> cells;
  for (Node* c : row->children())
    if (IsCell(c)) cells.push_back(c->AsElement());
  return cells;
}

Element* ChildWithTag(const Element* e, const char16_t* tag) {
  for (Node* c : e->children())
    if (c->AsElement() && c->AsElement()->Is(tag)) return c->AsElement();
  return nullptr;
}

// Finds the nearest TABLE above e, so a row of a nested table belongs to the inner one. e itself
// is not considered.
Element* TableOf(const Element* e) {
  for (Node* p = e->parent(); p; p = p->parent())
    if (p->AsElement() && p->AsElement()->Is(u"TABLE")) return p->AsElement();
  return nullptr;
}

// Compares by identity. The -1 for an element not in the list goes to script unchanged as
// rowIndex, sectionRowIndex or cellIndex.
LONG IndexIn(const std::vector<Element*>& list, const Element* e) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == e) return static_cast<LONG>(i);
  return -1;
}

HRESULT IndexError(EXCEPINFO* excep) {
  return RaiseError(excep, E_INVALIDARG, u"IndexSizeError");
}

HRESULT Live(VARIANT* result, Element* root, std::function<bool(const Element*)> filter) {
  Ref<Collection> c = Ref<Collection>::Adopt(new Collection(root, CollectionKind::kFiltered, std::move(filter)));
  return SetDispatch(result, c->dispatch());
}

}  // namespace

// Each name here has a case in TableMember, and a new member needs both. The flag parts members
// that are called (true) from those that are read (false).
void AddTableMembers(MemberSet* set) {
  for (const char* name :
       {"rows", "tBodies", "tHead", "tFoot", "caption", "cells", "rowIndex", "sectionRowIndex", "cellIndex"})
    set->Add(name, false);
  for (const char* name : {"insertRow", "deleteRow", "insertCell", "deleteCell", "createTHead", "createTFoot",
                           "deleteTHead", "deleteTFoot", "createCaption", "deleteCaption"})
    set->Add(name, true);
}

// A case whose element kind does not fit leaves the switch by break and ends at the same
// DISP_E_MEMBERNOTFOUND as an unknown name.
HRESULT TableMember(Element* e, uint32_t member, const Args& args, VARIANT* result, EXCEPINFO* excep) {
  const bool table = e->Is(u"TABLE");
  const bool section = IsSection(e);
  const bool row = e->Is(u"TR");
  Document* document = e->document();
  switch (member) {
    case H("rows"): {
      if (!table && !section) break;
      // Live: a row belongs when it is the holder's own or (for a table) one of its sections'.
      Element* holder = e;
      return Live(result, e, [holder](const Element* r) {
        if (!r->Is(u"TR")) return false;
        Node* p = r->parent();
        return p == holder || (holder->Is(u"TABLE") && IsSection(p) && p->parent() == holder);
      });
    }
    case H("tBodies"): {
      if (!table) break;
      Element* holder = e;
      return Live(result, e, [holder](const Element* b) { return b->Is(u"TBODY") && b->parent() == holder; });
    }
    case H("tHead"):
    case H("tFoot"):
    case H("caption"): {
      if (!table) break;
      // Only direct children are searched and the first match wins. Without one, script gets a
      // null object, not an error.
      Element* found = ChildWithTag(e, member == H("tHead") ? u"THEAD" : member == H("tFoot") ? u"TFOOT" : u"CAPTION");
      return SetDispatch(result, found ? found->dispatch() : nullptr);
    }
    case H("cells"): {
      if (!row) break;
      Element* holder = e;
      return Live(result, e, [holder](const Element* c) { return IsCell(c) && c->parent() == holder; });
    }
    case H("rowIndex"):
    case H("sectionRowIndex"): {
      if (!row) break;
      // rowIndex counts through the whole table, sectionRowIndex through the row's parent. With a
      // two-row THEAD, the first row of the TBODY has rowIndex 2 and sectionRowIndex 0. A row
      // directly under the TABLE has the table as parent, so both numbers are the same.
      Element* holder = member == H("rowIndex") ? TableOf(e) : e->parentElement();
      return SetLong(result, holder ? IndexIn(RowsOf(holder), e) : -1);
    }
    case H("cellIndex"):
      if (!IsCell(e)) break;
      return SetLong(result, e->parentElement() ? IndexIn(CellsOf(e->parentElement()), e) : -1);
    case H("insertRow"): {
      if ((!table && !section) || !document) break;
      // This list is a snapshot taken before the tree changes; the range check and the insertion
      // point below both rely on it.
      const std::vector<Element*> rows = RowsOf(e);
      // A missing argument means -1, which appends. With three rows, -1 and 3 both append, 0 to 2
      // insert before that row, and 4 or -2 is an IndexSizeError.
      const LONG index = args.has(0) ? ArgLong(args[0]) : -1;
      if (index < -1 || index > static_cast<LONG>(rows.size())) return IndexError(excep);
      Ref<Element> fresh = document->CreateElement(u"TR");
      HRESULT hr;
      if (index == -1 || index == static_cast<LONG>(rows.size())) {
        // After the last row, in its section; a table without rows gets a body to hold it (or
        // its last body takes it).
        Node* into = rows.empty() ? e : rows.back()->parent();
        // A section takes its first row directly; only a table needs a body in between. The loop
        // has no break, so the last TBODY is the one used.
        if (table && rows.empty()) {
          Element* body = nullptr;
          for (Node* c : e->children())
            if (c->AsElement() && c->AsElement()->Is(u"TBODY")) body = c->AsElement();
          if (!body) {
            Ref<Element> made = document->CreateElement(u"TBODY");
            e->Insert(made.get(), nullptr);
            body = made.get();
          }
          into = body;
        }
        hr = into->Insert(fresh.get(), nullptr);
      } else {
        // The new row goes to the parent of the row it precedes. If a head has one row, index 1
        // names the first body row, and the new row lands in that body, not at the end of the
        // head.
        Element* before = rows[static_cast<size_t>(index)];
        hr = before->parent()->Insert(fresh.get(), before);
      }
      if (FAILED(hr)) return hr;
      return SetDispatch(result, fresh->dispatch());
    }
    case H("deleteRow"): {
      if (!table && !section) break;
      const std::vector<Element*> rows = RowsOf(e);
      // -1 or no argument means the last row, and on an empty list that is a quiet success. An
      // explicit 0 on an empty list fails the range check, since 0 >= 0.
      LONG index = args.has(0) ? ArgLong(args[0]) : -1;
      if (index == -1) {
        if (rows.empty()) return S_OK;
        index = static_cast<LONG>(rows.size()) - 1;
      }
      if (index < 0 || index >= static_cast<LONG>(rows.size())) return IndexError(excep);
      Element* gone = rows[static_cast<size_t>(index)];
      // The row may sit in a section, so it must be removed from its own parent rather than from
      // e.
      return gone->parent()->Remove(gone);
    }
    case H("insertCell"): {
      if (!row || !document) break;
      const std::vector<Element*> cells = CellsOf(e);
      const LONG index = args.has(0) ? ArgLong(args[0]) : -1;
      if (index < -1 || index > static_cast<LONG>(cells.size())) return IndexError(excep);
      Ref<Element> fresh = document->CreateElement(u"TD");
      // A null before appends. With two cells, -1 and 2 append, while 1 puts the new TD between
      // them. Cells are direct children of the row, so e is the right parent in either case.
      Node* before =
          index == -1 || index == static_cast<LONG>(cells.size()) ? nullptr : cells[static_cast<size_t>(index)];
      HRESULT hr = e->Insert(fresh.get(), before);
      if (FAILED(hr)) return hr;
      return SetDispatch(result, fresh->dispatch());
    }
    case H("deleteCell"): {
      if (!row) break;
      const std::vector<Element*> cells = CellsOf(e);
      // Follows deleteRow: -1 stands for the last cell and does nothing in an empty row, while
      // other indexes must name an existing cell.
      LONG index = args.has(0) ? ArgLong(args[0]) : -1;
      if (index == -1) {
        if (cells.empty()) return S_OK;
        index = static_cast<LONG>(cells.size()) - 1;
      }
      if (index < 0 || index >= static_cast<LONG>(cells.size())) return IndexError(excep);
      return e->Remove(cells[static_cast<size_t>(index)]);
    }
    case H("createTHead"):
    case H("createTFoot"):
    case H("createCaption"): {
      if (!table || !document) break;
      const char16_t* tag = member == H("createTHead") ? u"THEAD" : member == H("createTFoot") ? u"TFOOT" : u"CAPTION";
      // An existing part is returned as it is, so calling this twice gives the same element and
      // adds no second one.
      if (Element* found = ChildWithTag(e, tag)) return SetDispatch(result, found->dispatch());
      Ref<Element> fresh = document->CreateElement(tag);
      // A caption comes first, a head after the caption and column groups, a foot last.
      Node* before = nullptr;
      // For a foot, before stays null and the foot is appended. A caption stops at the first child
      // of whatever kind, text included.
      if (member != H("createTFoot")) {
        for (Node* c : e->children()) {
          const Element* x = c->AsElement();
          if (member == H("createTHead") && x && (x->Is(u"CAPTION") || x->Is(u"COLGROUP") || x->Is(u"COL"))) continue;
          // A head skips text as well: with the children CAPTION, text, COLGROUP, TBODY it goes
          // before the TBODY. If nothing but skipped children is found, it is appended.
          if (member == H("createTHead") && !x) continue;
          before = c;
          break;
        }
      }
      HRESULT hr = e->Insert(fresh.get(), before);
      if (FAILED(hr)) return hr;
      return SetDispatch(result, fresh->dispatch());
    }
    case H("deleteTHead"):
    case H("deleteTFoot"):
    case H("deleteCaption"): {
      if (!table) break;
      Element* found = ChildWithTag(e, member == H("deleteTHead")   ? u"THEAD"
                                       : member == H("deleteTFoot") ? u"TFOOT"
                                                                    : u"CAPTION");
      // Removes the first match only; having nothing to remove is a success too.
      if (found) e->Remove(found);
      return S_OK;
    }
    default:
      break;
  }
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace html
