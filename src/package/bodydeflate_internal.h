// A package body deflated while it is written: once a memory package holds a few megabytes, a
// worker thread deflates each part of the body that is final (every entry added so far) while the
// caller goes on reading files into the rest, so that closing the package is left with the last
// part only. The stream is the one that deflating the whole body at close would make.
//
// The worker reads the body under the deflater's body lock, which the adding thread takes only to
// move the body (when it grows); it never reads past what was made final. Anything that changes the
// body below that point (a change or removal of an entry, a truncation, a header written in front)
// stops the deflater first, and closing then deflates the whole body as before.
#pragma once

#include <platform/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "package/zstream.h"

struct ZELPACKAGE;

class ZELBodyDeflater {
 public:
  ~ZELBodyDeflater();
  ZELBodyDeflater(const ZELBodyDeflater&) = delete;
  ZELBodyDeflater& operator=(const ZELBodyDeflater&) = delete;

  // The record's body up to `length` is final. Starts a deflater for a compressed memory package
  // once the body is large enough to gain from one.
  static void Commit(ZELPACKAGE* record, DWORD length);
  // Stops and drops the record's deflater (the body below what was final is about to change).
  static void Stop(ZELPACKAGE* record);
  // Bytes of the body that are final: a change below this must stop the deflater.
  DWORD Final() const { return final_; }
  // Bytes the worker has deflated so far.
  DWORD Deflated() const { return deflated_.load(std::memory_order_acquire); }
  // Held by the adding thread while it moves the body.
  std::mutex& BodyLock() { return bodyLock_; }
  // Stops the worker. True when the stream it made can be finished for a body of `length` bytes;
  // false when the worker failed (nothing was handed out: the body can be deflated whole instead).
  bool Ready(DWORD length);
  // After Ready: deflates the rest of the body (its first `length` bytes are the whole body) and
  // hands the stream to `sink`. False on a zlib error or a refused piece.
  bool Finish(const BYTE* body, DWORD length, const ZELStreamSink& sink);

 private:
  explicit ZELBodyDeflater(ZELPACKAGE* record);
  void Run();

  ZELPACKAGE* record_;
  ZELDeflateStream stream_;  // the worker's until it has stopped
  std::mutex bodyLock_;
  std::mutex stateLock_;
  std::condition_variable wake_;
  DWORD final_ = 0;  // written by the adding thread under stateLock_
  bool stop_ = false;
  bool failed_ = false;  // the worker's until it has stopped
  std::atomic<DWORD> deflated_{0};
  std::thread worker_;
};
