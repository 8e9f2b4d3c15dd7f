// Differential harness for the primitive library: runs one primitive in every column this
// machine supports, over many lengths, alignments and kinds of input, and requires every
// column to return the generic column's status and write exactly the generic column's bytes,
// with inputs and the guard bytes around every buffer left alone.
//
// A row is added with one call:
//
//   using Fn = decltype(&g729_generic::VecAddSat16);
//   ExpectColumnsAgree(RowColumns<Fn>(11), StandardLayouts(), [](Fn f, Scenario& s) {
//     const int16_t* a = s.In16();
//     const int16_t* b = s.In16();
//     return f(a, b, s.Out16(), s.n());
//   });
//
// Buffers are created in call order; the k-th buffer of a scenario starts at the k-th
// alignment of its layout, and its contents depend only on the layout and k, so every
// column sees the same inputs.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <platform/sanitizers.h>
#if defined(ZELCC_ASAN)
#include <sanitizer/asan_interface.h>
#define G729_POISON(p, n) __asan_poison_memory_region((p), (n))
#define G729_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define G729_POISON(p, n) ((void)(p), (void)(n))
#define G729_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "g729/prim_cpu.h"
#include "g729/prim_dispatch.h"
#include "g729/vec_columns.h"

namespace g729test {

// The columns this machine can run, generic first.
inline std::vector<int> SupportedColumns() {
  uint64_t features = 0;
  const int top = PrimGetCpuFeatures(&features) ? PrimColumnFromFeatures(features) : 0;
  std::vector<int> columns;
  for (int c = 0; c <= top; ++c) columns.push_back(c);
  return columns;
}

// The six bodies of a primitive that has no dispatch row, by its name in the column namespaces.
#define G729_COLUMNS(name)                                                                                          \
  (std::array<decltype(&g729_generic::name), kPrimColumns>{&g729_generic::name, &g729_sse2::name, &g729_sse3::name, \
                                                           &g729_ssse3::name, &g729_sse41::name, &g729_avx::name})

// The six bodies of a dispatch row, as the row's signature.
template <class Fn>
std::array<Fn, kPrimColumns> RowColumns(int row) {
  std::array<Fn, kPrimColumns> fns{};
  for (int c = 0; c < kPrimColumns; ++c) fns[c] = PrimEntryAs<Fn>(row, c);
  return fns;
}

// How the values of an input are drawn.
enum class Fill {
  kRandom,    // uniform over all 16-bit (or 32-bit) values
  kBoundary,  // mostly -32768, -32767, -1, 0, 1, 32767 and neighbours (or the 32-bit ends)
  kSmall,     // -8..8: no saturation, many rounding ties
  kExtreme,   // every value the same extreme (-32768 or 32767 by seed), driving sums towards 2^31
};
constexpr Fill kAllFills[] = {Fill::kRandom, Fill::kBoundary, Fill::kSmall, Fill::kExtreme};

inline const char* FillName(Fill f) {
  switch (f) {
    case Fill::kRandom:
      return "random";
    case Fill::kBoundary:
      return "boundary";
    case Fill::kSmall:
      return "small";
    case Fill::kExtreme:
      return "extreme";
  }
  return "?";
}

constexpr int kMaxBuffers = 6;

struct Layout {
  int32_t n = 1;
  int align[kMaxBuffers] = {};  // byte offset from a 32-byte boundary of each buffer, 0..31
  Fill fill = Fill::kRandom;
  uint32_t seed = 1;

  std::string Describe() const {
    std::ostringstream o;
    o << "n=" << n << " fill=" << FillName(fill) << " seed=" << seed << " align=";
    for (int k = 0; k < kMaxBuffers; ++k) o << (k ? "," : "") << align[k];
    return o.str();
  }
};

// Lengths 1 to 70, each with every alignment 0..31 of every buffer (buffers rotated against
// each other so that their relative offsets vary too), plus a few long lengths at chosen
// alignments; every fill for each. `extra_lengths` adds lengths a row cares about.
inline std::vector<Layout> StandardLayouts(std::vector<int32_t> extra_lengths = {}) {
  std::vector<Layout> out;
  uint32_t seed = 1;
  auto add = [&](int32_t n, int a) {
    for (Fill f : kAllFills) {
      Layout l;
      l.n = n;
      l.fill = f;
      l.seed = seed++;
      for (int k = 0; k < kMaxBuffers; ++k) l.align[k] = (a * (2 * k + 1) + 7 * k + n) % 32;
      out.push_back(l);
    }
  };
  for (int32_t n = 1; n <= 70; ++n)
    for (int a = 0; a < 32; ++a) add(n, a);
  std::vector<int32_t> longs = {127, 240, 256, 1000, 4097};
  longs.insert(longs.end(), extra_lengths.begin(), extra_lengths.end());
  for (int32_t n : longs)
    for (int a : {0, 1, 2, 6, 14, 17, 30, 31}) add(n, a);
  return out;
}

// The layouts of a long sweep as a sanitizer build runs them: every seventh one, which still
// meets every fill and alignment (7 shares no factor with 4 fills and 32 offsets) over the
// whole range of lengths. Other builds run them all.
inline std::vector<Layout> SampledUnderSanitizers(std::vector<Layout> layouts) {
#ifdef ZELCC_SANITIZED
  std::vector<Layout> out;
  for (size_t i = 0; i < layouts.size(); i += 7) out.push_back(layouts[i]);
  return out;
#else
  return layouts;
#endif
}

// A byte block at a chosen offset from a 32-byte boundary, with 32 guard bytes on each side.
// Under AddressSanitizer the guards are poisoned too, so that a read past either end of the
// block is caught as well as a write.
class GuardedBlock {
 public:
  static constexpr size_t kGuard = 32;
  static constexpr uint8_t kGuardByte = 0xA5;

  GuardedBlock(size_t bytes, int misalign) : bytes_(bytes), storage_(new uint8_t[bytes + 3 * kGuard + 64]) {
    uintptr_t p = reinterpret_cast<uintptr_t>(storage_.get()) + kGuard;
    p = (p + 31) & ~uintptr_t{31};
    data_ = reinterpret_cast<uint8_t*>(p) + misalign;
    std::memset(data_ - kGuard, kGuardByte, bytes + 2 * kGuard);
    Poison();
  }
  ~GuardedBlock() { Unpoison(); }
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;
  uint8_t* data() { return data_; }
  size_t bytes() const { return bytes_; }
  bool GuardsIntact() const {
    Unpoison();
    bool intact = true;
    for (size_t i = 0; i < kGuard; ++i)
      if (data_[-1 - static_cast<ptrdiff_t>(i)] != kGuardByte || data_[bytes_ + i] != kGuardByte) intact = false;
    Poison();
    return intact;
  }
  std::vector<uint8_t> Contents() const { return std::vector<uint8_t>(data_, data_ + bytes_); }

 private:
  void Poison() const {
    G729_POISON(data_ - kGuard, kGuard);
    G729_POISON(data_ + bytes_, kGuard);
  }
  void Unpoison() const {
    G729_UNPOISON(data_ - kGuard, kGuard);
    G729_UNPOISON(data_ + bytes_, kGuard);
  }

  size_t bytes_;
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* data_;
};

// The buffers of one run of one primitive in one column.
class Scenario {
 public:
  explicit Scenario(const Layout& layout) : layout_(layout) {}

  int32_t n() const { return layout_.n; }
  const Layout& layout() const { return layout_; }
  // A value drawn from the layout, the same in every column (for scalar arguments).
  int32_t Pick(int32_t lo, int32_t hi) {
    std::mt19937 rng(layout_.seed * 7919u + 17u * static_cast<uint32_t>(picks_++));
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
  }

  // Inputs: filled from the layout; no column may change them. count < 0 means n().
  int16_t* In16(int32_t count = -1) { return reinterpret_cast<int16_t*>(Add(count, 2, kInput)); }
  int32_t* In32(int32_t count = -1) { return reinterpret_cast<int32_t*>(Add(count, 4, kInput)); }
  // Outputs: prefilled with a marker; compared across columns.
  int16_t* Out16(int32_t count = -1) { return reinterpret_cast<int16_t*>(Add(count, 2, kOutput)); }
  int32_t* Out32(int32_t count = -1) { return reinterpret_cast<int32_t*>(Add(count, 4, kOutput)); }
  // Read and written: filled like an input, compared like an output.
  int16_t* InOut16(int32_t count = -1) { return reinterpret_cast<int16_t*>(Add(count, 2, kInOut)); }
  int32_t* InOut32(int32_t count = -1) { return reinterpret_cast<int32_t*>(Add(count, 4, kInOut)); }

  // Checks guards and inputs; returns the contents of every buffer, in creation order.
  bool Check(std::vector<std::vector<uint8_t>>* contents, std::string* problem) const {
    for (size_t k = 0; k < blocks_.size(); ++k) {
      if (!blocks_[k]->GuardsIntact()) {
        *problem = "bytes outside buffer " + std::to_string(k) + " changed";
        return false;
      }
      if (kinds_[k] == kInput && blocks_[k]->Contents() != initial_[k]) {
        *problem = "input buffer " + std::to_string(k) + " changed";
        return false;
      }
      contents->push_back(blocks_[k]->Contents());
    }
    return true;
  }

 private:
  enum Kind { kInput, kOutput, kInOut };

  uint8_t* Add(int32_t count, int width, Kind kind) {
    const size_t k = blocks_.size();
    const size_t elems = static_cast<size_t>(count < 0 ? layout_.n : count);
    blocks_.push_back(std::make_unique<GuardedBlock>(elems * width, layout_.align[k % kMaxBuffers]));
    uint8_t* p = blocks_.back()->data();
    std::mt19937 rng(layout_.seed * 2654435761u + static_cast<uint32_t>(k) * 40503u);
    if (kind == kOutput) {
      for (size_t i = 0; i < elems * width; ++i) p[i] = static_cast<uint8_t>(0x5A ^ (i * 29));
    } else {
      // Buffers may sit at odd addresses, so values are stored bytewise.
      for (size_t i = 0; i < elems; ++i) {
        if (width == 2) {
          const int16_t v = static_cast<int16_t>(Draw(rng, 16));
          std::memcpy(p + i * 2, &v, 2);
        } else {
          const int32_t v = static_cast<int32_t>(Draw(rng, 32));
          std::memcpy(p + i * 4, &v, 4);
        }
      }
    }
    kinds_.push_back(kind);
    initial_.push_back(blocks_.back()->Contents());
    return p;
  }

  int64_t Draw(std::mt19937& rng, int bits) const {
    const int64_t lo = bits == 16 ? -32768 : INT32_MIN;
    const int64_t hi = bits == 16 ? 32767 : INT32_MAX;
    switch (layout_.fill) {
      case Fill::kRandom:
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
      case Fill::kBoundary: {
        const int64_t edges[] = {lo, lo + 1, -1, 0, 1, hi, hi - 1, hi / 2 + 1, lo / 2};
        if (rng() % 4 == 0) return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
        return edges[rng() % 9];
      }
      case Fill::kSmall:
        return std::uniform_int_distribution<int64_t>(-8, 8)(rng);
      case Fill::kExtreme:
        return layout_.seed % 2 ? lo : hi;
    }
    return 0;
  }

  Layout layout_;
  int picks_ = 0;
  std::vector<std::unique_ptr<GuardedBlock>> blocks_;
  std::vector<Kind> kinds_;
  std::vector<std::vector<uint8_t>> initial_;
};

// Runs `run(fn, scenario)` for every layout in every supported column. Each column must
// return the generic status and leave every buffer exactly as the generic column left it;
// no column may change an input or a byte outside the buffers. Stops a column at its first
// fault so that one bug gives one message.
template <class Fn, class Run>
void ExpectColumnsAgree(const std::array<Fn, kPrimColumns>& fns, const std::vector<Layout>& layouts, Run run) {
  const std::vector<int> columns = SupportedColumns();
  std::vector<bool> failed(kPrimColumns, false);
  for (const Layout& layout : layouts) {
    int32_t ref_status = 0;
    std::vector<std::vector<uint8_t>> ref;
    for (int column : columns) {
      if (failed[column]) continue;
      ASSERT_NE(fns[column], nullptr) << "no body in column " << PrimColumnName(column);
      Scenario s(layout);
      const int32_t status = run(fns[column], s);
      std::vector<std::vector<uint8_t>> contents;
      std::string problem;
      if (!s.Check(&contents, &problem)) {
        ADD_FAILURE() << PrimColumnName(column) << ": " << problem << " (" << layout.Describe() << ")";
        failed[column] = true;
        continue;
      }
      if (column == kPrimGeneric) {
        ref_status = status;
        ref = std::move(contents);
        continue;
      }
      if (status != ref_status) {
        ADD_FAILURE() << PrimColumnName(column) << ": status " << status << ", generic " << ref_status << " ("
                      << layout.Describe() << ")";
        failed[column] = true;
        continue;
      }
      for (size_t k = 0; k < ref.size() && !failed[column]; ++k) {
        for (size_t i = 0; i < ref[k].size(); ++i) {
          if (contents[k][i] != ref[k][i]) {
            ADD_FAILURE() << PrimColumnName(column) << ": buffer " << k << " differs from generic at byte " << i << " ("
                          << layout.Describe() << ")";
            failed[column] = true;
            break;
          }
        }
      }
    }
  }
}

// Applies f to each of n values that may sit at an odd address, through an aligned copy.
template <class T, class F>
void Rewrite(T* p, int32_t n, F f) {
  std::vector<T> v(static_cast<size_t>(n));
  std::memcpy(v.data(), p, v.size() * sizeof(T));
  for (T& x : v) x = static_cast<T>(f(x));
  std::memcpy(p, v.data(), v.size() * sizeof(T));
}

// Calls `body(column)` for every supported column, with the column named in any failure.
template <class Body>
void ForEachColumn(Body body) {
  for (int column : SupportedColumns()) {
    SCOPED_TRACE(PrimColumnName(column));
    body(column);
  }
}

}  // namespace g729test
