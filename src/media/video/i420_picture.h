// The raw picture of the video path: an I420 picture in three separately allocated planes
// (64-byte aligned, each with its own stride), a 90 kHz RTP timestamp and a render time in
// milliseconds. Also the picture helpers around it: the packed-size rule, packing into one
// contiguous buffer, writing to a file and I420 scaling (libyuv).
#pragma once

#include <cstdint>
#include <cstdio>

namespace dederi {

enum PlaneType { kYPlane = 0, kUPlane = 1, kVPlane = 2, kNumPlanes = 3 };

// The only video type code callers pass; PackedPictureSize also knows the packed RGB and YUV
// layouts by their numbers.
constexpr int kVideoI420 = 1;

class ColorPlane {
 public:
  ColorPlane() = default;
  ~ColorPlane();
  ColorPlane(const ColorPlane&) = delete;
  ColorPlane& operator=(const ColorPlane&) = delete;

  // -1 unless all three are positive; otherwise grows the buffer, sets stride and size, 0.
  int AllocatePlane(int allocatedSize, int stride, int planeSize);
  // Grows to `size`, copies `size` bytes in and sets size and stride. -1 for size <= 0.
  int CopyIn(int size, int stride, const uint8_t* source);
  // -1 for newSize <= 0; a large enough buffer stays, else the bytes in use move to a new one.
  int EnsureCapacity(int newSize);
  void Swap(ColorPlane& other);

  uint8_t* Buffer() { return buffer_; }
  const uint8_t* Buffer() const { return buffer_; }
  int AllocatedSize() const { return allocatedSize_; }
  int PlaneSize() const { return planeSize_; }
  void SetPlaneSize(int size) { planeSize_ = size; }
  int Stride() const { return stride_; }

 private:
  uint8_t* buffer_ = nullptr;
  int allocatedSize_ = 0;
  int planeSize_ = 0;
  int stride_ = 0;
};

class I420Picture {
 public:
  I420Picture() = default;
  I420Picture(const I420Picture&) = delete;
  I420Picture& operator=(const I420Picture&) = delete;

  // Checks the geometry (-1), then sizes the planes as height x stride (chroma: half height,
  // rounded up). Timestamp and render time become 0.
  int AllocatePicture(int width, int height, int strideY, int strideU, int strideV);
  // Copies the three planes in; -1 for a non-positive size or a bad geometry. Timestamp and
  // render time are left as they are.
  int FillPicture(int sizeY, const uint8_t* bufferY, int sizeU, const uint8_t* bufferU, int sizeV,
                  const uint8_t* bufferV, int width, int height, int strideY, int strideU, int strideV);
  // Copies pixels, geometry, timestamp and render time.
  int CopyPicture(const I420Picture& other);
  // Exchanges buffers and properties; nothing is copied.
  void SwapPicture(I420Picture& other);

  // Null / -1 for a type outside the three planes.
  uint8_t* PlaneData(PlaneType type);
  const uint8_t* PlaneData(PlaneType type) const;
  int PlaneStride(PlaneType type) const;
  int PlaneSize(PlaneType type) const;
  int AllocatedSize(PlaneType type) const;

  // -1 (and no change) unless the new size fits the current strides and the other dimension is set.
  int SetWidth(int width);
  int SetHeight(int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  uint32_t Timestamp() const { return timestamp_; }
  void SetTimestamp(uint32_t timestamp) { timestamp_ = timestamp; }
  int64_t RenderTimeMs() const { return renderTimeMs_; }
  void SetRenderTimeMs(int64_t ms) { renderTimeMs_ = ms; }

  // True when all three plane sizes are 0.
  bool IsEmpty() const;
  // Plane sizes to 0; buffers kept.
  void MarkEmpty();

 private:
  ColorPlane* Plane(PlaneType type);
  const ColorPlane* Plane(PlaneType type) const;

  ColorPlane y_, u_, v_;
  int width_ = 0;
  int height_ = 0;
  uint32_t timestamp_ = 0;
  int64_t renderTimeMs_ = 0;
};

// width > 0, height > 0, strideY >= width, both chroma strides >= (width + 1) / 2.
bool ValidateGeometry(int width, int height, int strideY, int strideU, int strideV);

// Bytes of a packed picture of `type` (1, 2, 10, 13, 14: 4:2:0; 3: 24-bit; 5, 15: 32-bit;
// 6, 7, 8, 9, 11: 16 bits per pixel), or -1 for any other type.
int PackedPictureSize(int type, int width, int height);

// Copies the visible rows (Y, then U, then V) without stride padding. The packed size, or -1
// for an empty frame or a buffer smaller than the packed size.
int PackPicture(const I420Picture& frame, int size, uint8_t* buffer);

// The same rows written to `file`; -1 for a null file, an empty frame or a short write, else 0.
int WritePictureToFile(const I420Picture& frame, FILE* file);

// I420 to I420 resizing through libyuv.
class PictureScaler {
 public:
  // -1 (and unset) unless every size is positive and both types are the same 4:2:0 type (1, 2 or 10).
  int Configure(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcType, int dstType, int method);
  // -1 for an empty source, -2 before Configure; otherwise the scaler's result (0 on success).
  int Resize(const I420Picture& source, I420Picture& destination);

 private:
  int method_ = 2;  // bilinear
  int srcWidth_ = 0;
  int srcHeight_ = 0;
  int dstWidth_ = 0;
  int dstHeight_ = 0;
  bool set_ = false;
};

}  // namespace dederi
