/*
 * Deflates a growing package body on a worker thread. Commit raises the final length, Run consumes
 * it in whole pieces, and Ready joins the worker before Finish adds the remainder on the caller's
 * thread. Nothing reaches a sink before Finish.
 */
#include <algorithm>
#include <new>
#include <system_error>

#include "package/bodydeflate_internal.h"
#include "package/package.h"

namespace {

// Below this a package is deflated at close: a thread would cost more than it saves.
constexpr DWORD kStartAt = 4u << 20;
// The worker deflates this much at a time, so that the body lock is never held long.
constexpr DWORD kPiece = 256u << 10;

}  // namespace

ZELBodyDeflater::ZELBodyDeflater(ZELPACKAGE* record) : record_(record) {}

ZELBodyDeflater::~ZELBodyDeflater() {
  {
    // Set under the lock, or the worker could miss the wake between its test and its sleep.
    std::lock_guard<std::mutex> hold(stateLock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ZELBodyDeflater::Commit(ZELPACKAGE* record, DWORD length) {
  ZELBodyDeflater* d = record->deflater;
  if (!d) {
    const DWORD flags = ZELPackageFlags(record);
    if (length < kStartAt || !(flags & ZELPKG_COMPRESS) || (flags & ZELPKG_FILEBACKED) || record->stream ||
        (record->file && record->file != INVALID_HANDLE_VALUE) || ZELPackageType(record) != ZELPKG_MULTIPLE)
      return;
    d = new (std::nothrow) ZELBodyDeflater(record);
    if (!d) return;
    try {
      d->worker_ = std::thread([d] { d->Run(); });
    } catch (const std::system_error&) {
      // The record keeps no deflater, so a later Commit tries again.
      delete d;
      return;
    }
    record->deflater = d;
  }
  {
    std::lock_guard<std::mutex> hold(d->stateLock_);
    // Never lowered, so final_ - done in Run cannot wrap.
    d->final_ = std::max(d->final_, length);
  }
  d->wake_.notify_one();
}

void ZELBodyDeflater::Stop(ZELPACKAGE* record) {
  delete record->deflater;
  record->deflater = nullptr;
}

void ZELBodyDeflater::Run() {
  DWORD done = 0;
  for (;;) {
    DWORD n = 0;
    {
      std::unique_lock<std::mutex> hold(stateLock_);
      // Less than a piece is left waiting: with 4 MiB + 100 KiB final, 16 pieces are deflated and
      // 100 KiB stay for Finish.
      wake_.wait(hold, [&] { return stop_ || final_ - done >= kPiece; });
      if (stop_) return;
      n = std::min(final_ - done, kPiece);
    }
    // Taken before record_->body is read, since the adding thread may move the body.
    std::lock_guard<std::mutex> hold(bodyLock_);
    if (!stream_.Add(record_->body + done, n)) {
      failed_ = true;
      return;
    }
    done += n;
    deflated_.store(done, std::memory_order_release);
  }
}

bool ZELBodyDeflater::Ready(DWORD length) {
  {
    std::lock_guard<std::mutex> hold(stateLock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  // The join makes both members readable here; the length test keeps length - done in Finish from
  // wrapping.
  return !failed_ && stream_.Added() <= length;
}

bool ZELBodyDeflater::Finish(const BYTE* body, DWORD length, const ZELStreamSink& sink) {
  const size_t done = stream_.Added();
  return stream_.Finish(body + done, length - done, sink);
}
