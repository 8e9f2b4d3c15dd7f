/*
 * Stores planar YUV 4:2:0 pictures and copies, packs, writes and scales them. Each ColorPlane owns
 * one aligned buffer that grows on demand and keeps its capacity; I420Picture joins three of them
 * with a width, a height and two time values. AllocatePicture or FillPicture must supply the
 * planes before rows can be read. A picture whose plane sizes are all 0 counts as empty, and
 * packing, writing and scaling refuse it. PictureScaler has to be configured before Resize, which
 * allocates the destination itself.
 */
#include "media/video/i420_picture.h"

#include <libyuv/scale.h>

#include <cstring>
#include <utility>

#include "media/system/aligned_malloc.h"

namespace dederi {

namespace {

constexpr size_t kPlaneAlignment = 64;

// Rounds up so that an odd last column or row still has chroma samples: 5 gives 3.
int Half(int n) {
  return (n + 1) / 2;
}

// Calls `row` for each visible row of the three planes, Y first.
template <typename RowFn>
bool ForEachRow(const I420Picture& frame, RowFn row) {
  const int width = frame.Width();
  const int height = frame.Height();
  const int widths[kNumPlanes] = {width, Half(width), Half(width)};
  const int heights[kNumPlanes] = {height, Half(height), Half(height)};
  for (int p = 0; p < kNumPlanes; ++p) {
    const PlaneType type = static_cast<PlaneType>(p);
    const uint8_t* src = frame.PlaneData(type);
    const int stride = frame.PlaneStride(type);
    for (int r = 0; r < heights[p]; ++r) {
      // Steps by the stride but passes on only the visible width, so padding at the end of a row
      // never reaches the callback. The first false from the callback ends the walk.
      if (!row(src + static_cast<ptrdiff_t>(r) * stride, widths[p])) return false;
    }
  }
  return true;
}

}  // namespace

ColorPlane::~ColorPlane() {
  AlignedFree(buffer_);
}

int ColorPlane::AllocatePlane(int allocatedSize, int stride, int planeSize) {
  if (allocatedSize <= 0 || stride <= 0 || planeSize <= 0) return -1;
  stride_ = stride;
  if (EnsureCapacity(allocatedSize) < 0) return -1;
  // Set only after the capacity call, which uses the old plane size to know how many bytes to
  // carry over.
  planeSize_ = planeSize;
  return 0;
}

// The source must hold at least `size` bytes and must not overlap this plane's buffer. Any stride
// padding is copied along with the pixels.
int ColorPlane::CopyIn(int size, int stride, const uint8_t* source) {
  if (EnsureCapacity(size) < 0) return -1;
  std::memcpy(buffer_, source, static_cast<size_t>(size));
  planeSize_ = size;
  stride_ = stride;
  return 0;
}

// Grows only: a smaller request keeps the present buffer. Growth moves the plane, so pointers
// taken from it earlier become invalid. If memory runs out, the old buffer and its contents stay
// as they were.
int ColorPlane::EnsureCapacity(int newSize) {
  if (newSize <= 0) return -1;
  if (newSize <= allocatedSize_) return 0;
  auto* grown = static_cast<uint8_t*>(AlignedMalloc(static_cast<size_t>(newSize), kPlaneAlignment));
  if (grown == nullptr) return -1;
  if (buffer_ != nullptr && planeSize_ > 0) std::memcpy(grown, buffer_, static_cast<size_t>(planeSize_));
  AlignedFree(buffer_);
  buffer_ = grown;
  allocatedSize_ = newSize;
  return 0;
}

// Exchanges the buffer pointers together with their sizes and strides, so ownership changes hands
// and no pixels are copied.
void ColorPlane::Swap(ColorPlane& other) {
  std::swap(buffer_, other.buffer_);
  std::swap(allocatedSize_, other.allocatedSize_);
  std::swap(planeSize_, other.planeSize_);
  std::swap(stride_, other.stride_);
}

// The chroma strides are checked against the rounded-up half width: a picture 5 wide needs at
// least 5 for Y and 3 each for U and V.
bool ValidateGeometry(int width, int height, int strideY, int strideU, int strideV) {
  return width > 0 && height > 0 && strideY >= width && strideU >= Half(width) && strideV >= Half(width);
}

// For 640x480 with strides 640, 320 and 320 the planes take 307200, 76800 and 76800 bytes. The
// pixels are not initialized, and both time values go back to 0. Width and height change only once
// all three planes are in place.
int I420Picture::AllocatePicture(int width, int height, int strideY, int strideU, int strideV) {
  if (!ValidateGeometry(width, height, strideY, strideU, strideV)) return -1;
  const int sizeY = height * strideY;
  const int sizeU = Half(height) * strideU;
  const int sizeV = Half(height) * strideV;
  if (y_.AllocatePlane(sizeY, strideY, sizeY) < 0 || u_.AllocatePlane(sizeU, strideU, sizeU) < 0 ||
      v_.AllocatePlane(sizeV, strideV, sizeV) < 0) {
    return -1;
  }
  width_ = width;
  height_ = height;
  timestamp_ = 0;
  renderTimeMs_ = 0;
  return 0;
}

// Leaves the time values alone, unlike AllocatePicture; CopyPicture sets them itself afterwards.
int I420Picture::FillPicture(int sizeY, const uint8_t* bufferY, int sizeU, const uint8_t* bufferU, int sizeV,
                             const uint8_t* bufferV, int width, int height, int strideY, int strideU, int strideV) {
  if (sizeY < 1 || sizeU < 1 || sizeV < 1) return -1;
  if (!ValidateGeometry(width, height, strideY, strideU, strideV)) return -1;
  if (y_.CopyIn(sizeY, strideY, bufferY) < 0 || u_.CopyIn(sizeU, strideU, bufferU) < 0 ||
      v_.CopyIn(sizeV, strideV, bufferV) < 0) {
    return -1;
  }
  width_ = width;
  height_ = height;
  return 0;
}

// An empty source has plane sizes of 0, which FillPicture rejects before it touches anything, so
// the copy answers -1 and this picture stays unchanged.
int I420Picture::CopyPicture(const I420Picture& other) {
  if (FillPicture(other.y_.PlaneSize(), other.y_.Buffer(), other.u_.PlaneSize(), other.u_.Buffer(),
                  other.v_.PlaneSize(), other.v_.Buffer(), other.width_, other.height_, other.y_.Stride(),
                  other.u_.Stride(), other.v_.Stride()) < 0) {
    return -1;
  }
  timestamp_ = other.timestamp_;
  renderTimeMs_ = other.renderTimeMs_;
  return 0;
}

void I420Picture::SwapPicture(I420Picture& other) {
  y_.Swap(other.y_);
  u_.Swap(other.u_);
  v_.Swap(other.v_);
  std::swap(width_, other.width_);
  std::swap(height_, other.height_);
  std::swap(timestamp_, other.timestamp_);
  std::swap(renderTimeMs_, other.renderTimeMs_);
}

ColorPlane* I420Picture::Plane(PlaneType type) {
  // Reuses the const lookup. Casting the const away is valid because this overload runs only on a
  // non-const picture.
  return const_cast<ColorPlane*>(static_cast<const I420Picture*>(this)->Plane(type));
}

const ColorPlane* I420Picture::Plane(PlaneType type) const {
  switch (type) {
    case kYPlane:
      return &y_;
    case kUPlane:
      return &u_;
    case kVPlane:
      return &v_;
    default:
      // An unknown plane type ends up as a null pointer from PlaneData and as -1 from the stride
      // and size getters.
      return nullptr;
  }
}

uint8_t* I420Picture::PlaneData(PlaneType type) {
  ColorPlane* plane = Plane(type);
  return plane != nullptr ? plane->Buffer() : nullptr;
}

const uint8_t* I420Picture::PlaneData(PlaneType type) const {
  const ColorPlane* plane = Plane(type);
  return plane != nullptr ? plane->Buffer() : nullptr;
}

int I420Picture::PlaneStride(PlaneType type) const {
  const ColorPlane* plane = Plane(type);
  return plane != nullptr ? plane->Stride() : -1;
}

int I420Picture::PlaneSize(PlaneType type) const {
  const ColorPlane* plane = Plane(type);
  return plane != nullptr ? plane->PlaneSize() : -1;
}

int I420Picture::AllocatedSize(PlaneType type) const {
  const ColorPlane* plane = Plane(type);
  return plane != nullptr ? plane->AllocatedSize() : -1;
}

// Does not reallocate, so the picture can widen only as far as its present strides allow.
int I420Picture::SetWidth(int width) {
  if (!ValidateGeometry(width, height_, y_.Stride(), u_.Stride(), v_.Stride())) return -1;
  width_ = width;
  return 0;
}

int I420Picture::SetHeight(int height) {
  if (!ValidateGeometry(width_, height, y_.Stride(), u_.Stride(), v_.Stride())) return -1;
  height_ = height;
  return 0;
}

// Judged by the plane sizes alone; width and height may still hold the values of an earlier
// picture.
bool I420Picture::IsEmpty() const {
  return y_.PlaneSize() == 0 && u_.PlaneSize() == 0 && v_.PlaneSize() == 0;
}

void I420Picture::MarkEmpty() {
  y_.SetPlaneSize(0);
  u_.SetPlaneSize(0);
  v_.SetPlaneSize(0);
}

int PackedPictureSize(int type, int width, int height) {
  switch (type) {
    case 1:   // I420
    case 2:   // IYUV
    case 10:  // YV12
    case 13:  // NV21
    case 14:  // NV12
      // Chroma is rounded up in both directions: 5x3 takes 15 bytes of Y and twice 3 * 2 of
      // chroma, 27 in all.
      return width * height + 2 * Half(width) * Half(height);
    case 3:  // 24-bit RGB
      return width * height * 3;
    case 5:   // 32-bit ARGB
    case 15:  // 32-bit BGRA
      return width * height * 4;
    case 6:   // ARGB4444
    case 7:   // RGB565
    case 8:   // ARGB1555
    case 9:   // YUY2
    case 11:  // UYVY
      return width * height * 2;
    default:
      return -1;
  }
}

int PackPicture(const I420Picture& frame, int size, uint8_t* buffer) {
  if (frame.IsEmpty() || buffer == nullptr) return -1;
  const int packed = PackedPictureSize(kVideoI420, frame.Width(), frame.Height());
  // Checked before the first copy, so a buffer that is too small is left untouched.
  if (packed > size) return -1;
  uint8_t* out = buffer;
  // Rows are written without padding: a 640-wide picture with a stride of 704 gives 640 bytes per
  // row.
  ForEachRow(frame, [&out](const uint8_t* row, int bytes) {
    std::memcpy(out, row, static_cast<size_t>(bytes));
    out += bytes;
    return true;
  });
  return packed;
}

int WritePictureToFile(const I420Picture& frame, FILE* file) {
  if (file == nullptr || frame.IsEmpty()) return -1;
  // A short write stops the walk and answers -1, with the rows written so far left in the file.
  // The file is not closed here.
  const bool written = ForEachRow(frame, [file](const uint8_t* row, int bytes) {
    return std::fwrite(row, 1, static_cast<size_t>(bytes), file) == static_cast<size_t>(bytes);
  });
  return written ? 0 : -1;
}

int PictureScaler::Configure(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcType, int dstType,
                             int method) {
  // Cleared first, so a rejected configuration also disables the previous one and Resize answers
  // -2 until a valid one is given.
  set_ = false;
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return -1;
  // The scaler does not convert between formats: both types must be equal and one of the three
  // planar ones, numbered as in PackedPictureSize.
  if (srcType != dstType || (srcType != 1 && srcType != 2 && srcType != 10)) return -1;
  srcWidth_ = srcWidth;
  srcHeight_ = srcHeight;
  dstWidth_ = dstWidth;
  dstHeight_ = dstHeight;
  method_ = method;
  set_ = true;
  return 0;
}

int PictureScaler::Resize(const I420Picture& source, I420Picture& destination) {
  if (source.IsEmpty()) return -1;
  if (!set_) return -2;
  // The scaler reads the configured source size; a smaller picture would be read past its planes.
  if (source.Width() != srcWidth_ || source.Height() != srcHeight_) return -1;
  const int halfWidth = Half(dstWidth_);
  // The destination gets strides without padding, for 640x360 these are 640, 320 and 320. Its time
  // values become 0, so the caller has to carry them over. It must not be the source picture,
  // whose planes and size would be changed before they are read.
  if (destination.AllocatePicture(dstWidth_, dstHeight_, dstWidth_, halfWidth, halfWidth) < 0) return -1;
  return libyuv::I420Scale(source.PlaneData(kYPlane), source.PlaneStride(kYPlane), source.PlaneData(kUPlane),
                           source.PlaneStride(kUPlane), source.PlaneData(kVPlane), source.PlaneStride(kVPlane),
                           srcWidth_, srcHeight_, destination.PlaneData(kYPlane), destination.PlaneStride(kYPlane),
                           destination.PlaneData(kUPlane), destination.PlaneStride(kUPlane),
                           destination.PlaneData(kVPlane), destination.PlaneStride(kVPlane), dstWidth_, dstHeight_,
                           static_cast<libyuv::FilterMode>(method_));
}

}  // namespace dederi
