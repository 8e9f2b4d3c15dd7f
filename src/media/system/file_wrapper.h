// File object for raw dumps and recordings; every operation is serialised by the object's own lock.
#pragma once

#include <cstddef>

namespace dederi {

class InStream {
 public:
  // Bytes read, or -1.
  virtual int Read(void* buf, int length) = 0;
  virtual int Rewind() { return -1; }
  virtual ~InStream() = default;
};

class OutStream {
 public:
  virtual bool Write(const void* buf, int length) = 0;
  virtual int Rewind() { return -1; }
  virtual ~OutStream() = default;
};

class FileWrapper : public InStream, public OutStream {
 public:
  // Bytes of the stored name including its NUL.
  static constexpr size_t kMaxFileNameSize = 1024;

  // A new closed file object; ownership passes to the caller.
  static FileWrapper* Create();

  // The open flag.
  virtual bool Open() const = 0;
  // UTF-8 name; the previous file stays open when this fails. 0 or -1.
  virtual int OpenFile(const char* file_name_utf8, bool read_only, bool loop = false, bool text = false) = 0;
  virtual int CloseFile() = 0;
  // 0 = unlimited. A write that would pass the limit is refused and flushes the file.
  virtual int SetMaxFileSize(size_t bytes) = 0;
  virtual int Flush() = 0;
  // Copies the name, cut to size - 1 characters; -1 when no name is stored.
  virtual int FileName(char* file_name_utf8, size_t size) const = 0;
  // Characters written, or -1 (which closes the file).
  virtual int WriteText(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;

  // Short reads close a file that does not loop.
  int Read(void* buf, int length) override = 0;
  // Writing nothing closes the file and fails.
  bool Write(const void* buf, int length) override = 0;
  // Allowed for looping files and files opened for writing; -1 otherwise.
  int Rewind() override = 0;
};

}  // namespace dederi
