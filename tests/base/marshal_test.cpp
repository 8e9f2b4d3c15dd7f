/*
 * Hands shared objects from one LockedPtr to another through marshal envelopes and follows the
 * reference count at each step. Marshal gives the envelope a share of its own; Unmarshal adopts
 * the object, using up an envelope made with 1 and leaving one made with 0 for further use until
 * it is freed. The later tests pass in freed, altered or unrelated pointers and stale ids, which
 * must adopt nothing and leave the counts alone.
 */
#include "base/marshal.h"

#include <gtest/gtest.h>
#include <platform/threads.h>

#include <cstring>
#include <thread>

#include "base/lockedptr.h"

namespace {

struct Payload {
  int value = 0;
};

LONG Count(const LockedPtr<Payload>& p) {
  return p.control ? p.control->count : 0;
}

TEST(Marshal, TagCarriesTheProcessId) {
  char tag[ZELCCMARSHAL_TAG_SIZE];
  // 6699 is 0x1A2B (4096 + 2560 + 32 + 11), written as eight hexadecimal digits.
  MarshalEnvelopeFormatTag(tag, 6699);
  EXPECT_STREQ(tag, "+ZELCCMARSHAL00001A2B");
}

TEST(Marshal, OneShotEnvelopeIsAdoptedOnceOnAnotherThread) {
  LockedPtr<Payload> sender;
  sender.InitNew()->value = 5;
  ZELCCMARSHAL* envelope = sender.Marshal(1);
  ASSERT_TRUE(IsMarshalEnvelope(envelope));
  EXPECT_EQ(Count(sender), 2);
  int seen = 0;
  LONG countWhileHeld = 0;
  std::thread receiver([&] {
    LockedPtr<Payload> adopted;
    adopted.Unmarshal(envelope);
    seen = adopted->value;
    countWhileHeld = Count(adopted);
    EXPECT_EQ(adopted.envelope, nullptr);
  });
  receiver.join();
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(countWhileHeld, 2);  // the sender's share plus the receiver's; the envelope is gone
  EXPECT_EQ(Count(sender), 1);
}

TEST(Marshal, ReusableEnvelopeIsAdoptedThreeTimes) {
  LockedPtr<Payload> owner;
  owner.InitNew();
  ZELCCMARSHAL* envelope = owner.Marshal(0);
  {
    LockedPtr<Payload> a, b, c;
    for (auto* p : {&a, &b, &c}) {
      p->Unmarshal(envelope);
      EXPECT_EQ(p->envelope, envelope);
    }
    // Five shares: the owner, the envelope and a, b and c. FreeEnvelope gives back only the
    // envelope's, leaving 4, and the end of the block gives back the other three.
    EXPECT_EQ(Count(owner), 5);
    c.FreeEnvelope();
    EXPECT_EQ(Count(owner), 4);
  }
  EXPECT_EQ(Count(owner), 1);
}

TEST(Marshal, UnmarshalOfNothing) {
  LockedPtr<Payload> creator;
  creator.InitNew();
  ZELCCMARSHAL* envelope = creator.Marshal(0);
  LockedPtr<Payload> copy(creator);
  // The copy did not make the object, so adopting nothing empties it, unlike the pointer further
  // down that made its own.
  copy.Unmarshal(nullptr);
  EXPECT_FALSE(copy.IsSet());
  LockedPtr<Payload> adopter;
  adopter.Unmarshal(envelope);
  ASSERT_EQ(adopter.envelope, envelope);
  LockedPtr<Payload> self;
  self.InitNew();
  self.envelope = envelope;
  self.Unmarshal(nullptr);  // a pointer that made its object keeps it and forgets the envelope
  EXPECT_TRUE(self.IsSet());
  EXPECT_EQ(self.envelope, nullptr);
  ZELCCMarshalFree<Payload>(envelope);
}

TEST(Marshal, DeadForeignAndArbitraryValuesAreRefused) {
  LockedPtr<Payload> owner;
  owner.InitNew();
  ZELCCMARSHAL* dead = owner.Marshal(0);
  // Each value fails for a reason of its own: a changed tag, another process id, a right tag
  // outside the heap, a heap block too small for an envelope, and an address that was never
  // allocated.
  dead->tag[0] = '-';
  auto* foreign = static_cast<ZELCCMARSHAL*>(HeapAllocExt(sizeof(ZELCCMARSHAL)));
  MarshalEnvelopeFormatTag(foreign->tag, GetCurrentProcessId() + 1);
  ZELCCMARSHAL onStack{};
  MarshalEnvelopeWriteTag(&onStack);
  auto* small = static_cast<char*>(HeapAllocExt(4));

  for (void* value : {static_cast<void*>(dead), static_cast<void*>(foreign), static_cast<void*>(&onStack),
                      static_cast<void*>(small), reinterpret_cast<void*>(0x12345678)}) {
    EXPECT_FALSE(IsMarshalEnvelope(value));
    LockedPtr<Payload> receiver;
    receiver.Unmarshal(static_cast<ZELCCMARSHAL*>(value));
    EXPECT_FALSE(receiver.IsSet());
    ZELCCMarshalFree<Payload>(static_cast<ZELCCMARSHAL*>(value));  // left alone
  }
  EXPECT_EQ(Count(owner), 2);
  // The refused free left the dead envelope's share in place, hence the count of 2. With its tag
  // restored it can be freed properly, and the count drops to 1.
  dead->tag[0] = '+';
  ZELCCMarshalFree<Payload>(dead);
  EXPECT_EQ(Count(owner), 1);
  HeapFreeExt(foreign);
  HeapFreeExt(small);
}

TEST(Marshal, EnvelopesTravelAsIdsThatGoStaleWhenFreed) {
  LockedPtr<Payload> owner;
  owner.InitNew()->value = 9;
  ZELCCMARSHAL* envelope = owner.Marshal(1);
  DWORD id = MarshalEnvelopeId(envelope);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(MarshalEnvelopeId(envelope), id);
  LockedPtr<Payload> receiver;
  receiver.Unmarshal(MarshalEnvelopeFromId(id));  // adopts and frees the one-shot envelope
  EXPECT_EQ(receiver->value, 9);
  EXPECT_EQ(MarshalEnvelopeFromId(id), nullptr);
  // A second delivery of the same id, even once another envelope exists, adopts nothing.
  ZELCCMARSHAL* next = owner.Marshal(0);
  LockedPtr<Payload> late;
  late.Unmarshal(MarshalEnvelopeFromId(id));
  EXPECT_FALSE(late.IsSet());
  EXPECT_EQ(MarshalEnvelopeId(nullptr), 0u);
  ZELCCMarshalFree<Payload>(next);
}

TEST(Marshal, FreedEnvelopeIsNoLongerAdoptable) {
  LockedPtr<Payload> owner;
  owner.InitNew();
  ZELCCMARSHAL* envelope = owner.Marshal(1);
  LockedPtr<Payload> first;
  first.Unmarshal(envelope);
  // The one-shot envelope is already freed here, so the check has to cope with a pointer to
  // released memory.
  EXPECT_FALSE(IsMarshalEnvelope(envelope));
  EXPECT_EQ(Count(owner), 2);
}

}  // namespace
