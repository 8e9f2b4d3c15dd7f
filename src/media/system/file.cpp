/*
 * Wraps a C stdio stream behind a reader-writer lock. Calls that use the stream take the write
 * lock, even Read, because it moves the position and may close the file; the two queries take the
 * read lock. A size limit applies to Write, and a loop flag decides whether a file stays open
 * after reading to its end. Some failures and a short read close the stream from inside, after
 * which calls that need it fail until a new OpenFile succeeds.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "media/system/file_wrapper.h"
#include "media/system/rw_lock_wrapper.h"

namespace dederi {
namespace {

class FileWrapperImpl : public FileWrapper {
 public:
  // Takes no lock, so no other thread may still be using the object.
  ~FileWrapperImpl() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  bool Open() const override {
    ReadLockScoped guard(*lock_);
    return open_;
  }

  int OpenFile(const char* file_name_utf8, bool read_only, bool loop, bool text) override {
    WriteLockScoped guard(*lock_);
    if (file_name_utf8 == nullptr) return -1;
    const size_t length = std::strlen(file_name_utf8);
    if (length >= kMaxFileNameSize) return -1;
    // Names inside the system use '\' as the separator.
    std::string path(file_name_utf8, length);
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    const char* mode = read_only ? (text ? "rt" : "rb") : (text ? "wt" : "wb");
    FILE* file = std::fopen(path.c_str(), mode);
    if (file == nullptr) return -1;
    // Reached only once the new file is open, so a failed OpenFile leaves the previous file and
    // its name in use. The stored name keeps its original separators.
    std::memcpy(name_, file_name_utf8, length + 1);
    if (file_ != nullptr) std::fclose(file_);
    file_ = file;
    looping_ = loop;
    read_only_ = read_only;
    open_ = true;
    size_written_ = 0;
    return 0;
  }

  int CloseFile() override {
    WriteLockScoped guard(*lock_);
    CloseLocked();
    return 0;
  }

  int SetMaxFileSize(size_t bytes) override {
    WriteLockScoped guard(*lock_);
    // Kept across closing and reopening; 0 means no limit.
    max_size_ = bytes;
    return 0;
  }

  int Flush() override {
    WriteLockScoped guard(*lock_);
    if (file_ == nullptr) return -1;
    return std::fflush(file_);
  }

  int FileName(char* file_name_utf8, size_t size) const override {
    ReadLockScoped guard(*lock_);
    if (name_[0] == '\0' || file_name_utf8 == nullptr || size == 0) return -1;
    size_t length = std::strlen(name_);
    // Cuts a long name to fit: "trace.log" with size 4 gives "tra" and the terminator.
    if (length > size - 1) length = size - 1;
    std::memcpy(file_name_utf8, name_, length);
    file_name_utf8[length] = '\0';
    return 0;
  }

  int WriteText(const char* format, ...) override {
    WriteLockScoped guard(*lock_);
    if (format == nullptr || read_only_ || file_ == nullptr) return -1;
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(file_, format, args);
    va_end(args);
    if (written < 0) {
      CloseLocked();
      return -1;
    }
    return written;
  }

  int Read(void* buf, int length) override {
    WriteLockScoped guard(*lock_);
    if (length < 0 || file_ == nullptr || buf == nullptr) return -1;
    const size_t read = std::fread(buf, 1, static_cast<size_t>(length), file_);
    // 1000 bytes read in blocks of 400 give 400, 400 and 200, and the short one closes the file,
    // so the next call returns -1. A looping file stays open for Rewind.
    if (read != static_cast<size_t>(length) && !looping_) CloseLocked();
    return static_cast<int>(read);
  }

  bool Write(const void* buf, int length) override {
    WriteLockScoped guard(*lock_);
    if (buf == nullptr || length < 0 || read_only_ || file_ == nullptr) return false;
    // Writing nothing is not a failure; the file stays open for the next block.
    if (length == 0) return true;
    // A block is refused whole: with a limit of 1000 and 900 written, 200 more fail but 100 still
    // fit. The file stays open.
    if (max_size_ > 0 && size_written_ + static_cast<size_t>(length) > max_size_) {
      std::fflush(file_);
      return false;
    }
    const size_t written = std::fwrite(buf, 1, static_cast<size_t>(length), file_);
    if (written == 0) {
      CloseLocked();
      return false;
    }
    size_written_ += written;
    return true;
  }

  int Rewind() override {
    WriteLockScoped guard(*lock_);
    if (file_ == nullptr || !(looping_ || !read_only_)) return -1;
    size_written_ = 0;
    return std::fseek(file_, 0, SEEK_SET) == 0 ? 0 : -1;
  }

 private:
  // The caller holds the write lock. Clearing the name makes FileName return -1 afterwards.
  void CloseLocked() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    name_[0] = '\0';
    open_ = false;
  }

  std::unique_ptr<RWLockWrapper> lock_{RWLockWrapper::CreateRWLock()};
  FILE* file_ = nullptr;
  bool open_ = false;
  bool looping_ = false;
  bool read_only_ = false;
  size_t max_size_ = 0;
  size_t size_written_ = 0;
  char name_[kMaxFileNameSize] = {};
};

}  // namespace

FileWrapper* FileWrapper::Create() {
  return new FileWrapperImpl();
}

}  // namespace dederi
