#include "base/idtable.h"

#include <deque>
#include <mutex>
#include <vector>

namespace {

// id = generation << kIndexBits | index; generation starts at 1 so no id is 0.
constexpr DWORD kIndexBits = 20;
constexpr DWORD kMaxSlots = 1u << kIndexBits;
constexpr DWORD kIndexMask = kMaxSlots - 1;
constexpr DWORD kMaxGeneration = (1u << (32 - kIndexBits)) - 1;
// Freed slots wait in a first-in first-out queue and are taken again only while this many others
// wait too, so one slot's generations are spread over many allocations.
constexpr SIZE_T kFreeReserve = 1024;

struct Slot {
  void* record = nullptr;
  DWORD kind = 0;
  DWORD generation = 0;  // generation of the live id, or of the last one issued
  bool live = false;
};

struct IdTable {
  std::mutex lock;
  std::vector<Slot> slots;
  std::deque<DWORD> free;
  DWORD live = 0;
};

IdTable& Table() {
  // Never destroyed: records may be removed by static destructors of other modules.
  static IdTable* table = new IdTable();
  return *table;
}

bool Decode(const IdTable& table, DWORD id, DWORD* index) {
  DWORD i = id & kIndexMask;
  DWORD generation = id >> kIndexBits;
  if (generation == 0 || i >= table.slots.size()) return false;
  const Slot& slot = table.slots[i];
  if (!slot.live || slot.generation != generation) return false;
  *index = i;
  return true;
}

}  // namespace

DWORD IdTableAdd(void* record, DWORD kind) {
  if (record == nullptr) return 0;
  IdTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  DWORD index;
  if (table.free.size() > kFreeReserve || (table.slots.size() >= kMaxSlots && !table.free.empty())) {
    index = table.free.front();
    table.free.pop_front();
  } else if (table.slots.size() < kMaxSlots) {
    index = static_cast<DWORD>(table.slots.size());
    table.slots.emplace_back();
  } else {
    return 0;
  }
  Slot& slot = table.slots[index];
  slot.generation += 1;
  slot.record = record;
  slot.kind = kind;
  slot.live = true;
  table.live += 1;
  return (slot.generation << kIndexBits) | index;
}

void* IdTableGet(DWORD id, DWORD kind) {
  IdTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  DWORD index;
  if (!Decode(table, id, &index)) return nullptr;
  const Slot& slot = table.slots[index];
  return slot.kind == kind ? slot.record : nullptr;
}

BOOL IdTableRemove(DWORD id, DWORD kind) {
  IdTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  DWORD index;
  if (!Decode(table, id, &index)) return FALSE;
  Slot& slot = table.slots[index];
  if (slot.kind != kind) return FALSE;
  slot.live = false;
  slot.record = nullptr;
  table.live -= 1;
  // A slot whose generations are used up is retired, so no id ever comes back.
  if (slot.generation < kMaxGeneration) table.free.push_back(index);
  return TRUE;
}

DWORD IdTableLiveCount() {
  IdTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.live;
}
