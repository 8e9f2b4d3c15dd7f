// The audio scope's record, its FFT and its sample reader.
#include "call/sound/scope.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr float kTwoPi = 6.2831855f;  // two pi as a 32-bit float

template <typename T>
void FreeArray(T*& p) {
  HeapFreeExt(p);
  p = nullptr;
}

template <typename T>
void Clear(T* p, size_t count) {
  // Arrays stay null until a format is applied, so a reset before that must skip them. The count
  // is in elements, not bytes.
  if (p) std::memset(p, 0, count * sizeof(T));
}

// sqrt(s) as the reciprocal of one refined step of the fast inverse square root.
float Magnitude(float a, float b) {
  const float s = a * a + b * b;
  // Shifting the bit pattern halves the exponent and the subtraction negates it, which gives a
  // first guess of 1 / sqrt(s). For s = 0 the guess is large but finite, so the result is a tiny
  // positive number and not a division by zero.
  const float y0 = std::bit_cast<float>(0x5F375A84u - (std::bit_cast<uint32_t>(s) >> 1));
  const float y = y0 * (1.5f - 0.5f * s * y0 * y0);
  return 1.0f / y;
}

DWORD Reverse(DWORD value, int bits) {
  DWORD r = 0;
  // Moves the lowest bit to the top: with 3 bits, 3 (011) becomes 6 (110).
  for (int i = 0; i < bits; ++i) r = (r << 1) | ((value >> i) & 1);
  return r;
}

}  // namespace

BOOL PcmSampleReaderInit(PcmSampleReader* reader, BOOL stereo, const void* data, DWORD bytesPerSample, DWORD length) {
  reader->data = static_cast<const BYTE*>(data);
  if (!data || bytesPerSample == 0) return FALSE;
  // Neither 2 nor 3 is the selector 1, so a new reader takes the first channel until its user sets
  // `channel` to 1.
  reader->channel = stereo ? 3 : 2;
  reader->length = length;
  reader->bytesPerSample = bytesPerSample;
  reader->stereo = stereo ? 1 : 0;
  reader->offset = 0;
  return TRUE;
}

INT32 PcmSampleReaderRead(PcmSampleReader* reader) {
  if (!reader->data || (reader->bytesPerSample != 1 && reader->bytesPerSample != 2)) return -1;
  const DWORD at = reader->offset + (reader->channel == 1 ? reader->bytesPerSample : 0);
  // A block shorter than the transform reads as silence past its end.
  if (at + reader->bytesPerSample > reader->length) return 0;
  if (reader->bytesPerSample == 1) return static_cast<int8_t>(reader->data[at]);
  // Samples are little-endian: bytes 34 12 read as 0x1234, and FF FF as -1 through the signed
  // cast.
  return static_cast<int16_t>(reader->data[at] | (reader->data[at + 1] << 8));
}

FFTObject* FFTCreate(FFTObject* fft, DWORD capacity, DWORD size) {
  fft->capacity = capacity;
  fft->size = size;
  // The work arrays hold N / 2 points, which may exceed half the capacity.
  const size_t points = std::max<size_t>(capacity / 2, size / 2);
  for (float** array : {&fft->realIn, &fft->imagIn, &fft->realOut, &fft->imagOut}) {
    *array = static_cast<float*>(HeapAllocExt(points * sizeof(float) + 2));
  }
  fft->magnitudes = static_cast<float*>(HeapAllocExt(std::max<size_t>(capacity, size / 2) * sizeof(float)));
  const DWORD half = size / 2;
  // For N = 1024 the transform has 512 points, so bits is 9 and the table goes into slot 8.
  fft->bits = half <= 1 ? -1 : std::countr_zero(half);
  // Only the table of the transform's own width is made: the others (up to 2^16 entries each,
  // half a megabyte in all) are never read, as the width is fixed for the object's life.
  fft->bitReverse = static_cast<DWORD**>(HeapAllocExt(16 * sizeof(DWORD*)));
  for (int k = 1; fft->bitReverse && k <= 16; ++k) {
    fft->bitReverse[k - 1] = nullptr;
    if (k != fft->bits) continue;
    const DWORD count = 1u << k;
    DWORD* table = static_cast<DWORD*>(HeapAllocExt(count * sizeof(DWORD)));
    for (DWORD i = 0; table && i < count; ++i) table[i] = Reverse(i, k);
    fft->bitReverse[k - 1] = table;
  }
  // The angles accumulate by addition in double precision, as the tables have always been made.
  const double step = static_cast<double>(kTwoPi) / kFFTAngles;
  double x = 0.0;
  for (int k = 0; k < kFFTAngles; ++k, x += step) {
    // The sines fill the first 9600 entries and the cosines the second. FFTComplex relies on this
    // layout and on the negative angles.
    fft->angles[k] = static_cast<float>(std::sin(-x));
    fft->angles[kFFTAngles + k] = static_cast<float>(std::cos(-x));
  }
  return fft;
}

// Frees what the object points to but not the object itself, which its owner frees afterwards.
void FFTRelease(FFTObject* fft) {
  if (fft->bitReverse) {
    for (int k = 0; k < 16; ++k) HeapFreeExt(fft->bitReverse[k]);
  }
  FreeArray(fft->bitReverse);
  FreeArray(fft->realIn);
  FreeArray(fft->imagIn);
  FreeArray(fft->realOut);
  FreeArray(fft->imagOut);
  FreeArray(fft->magnitudes);
}

void FFTComplex(FFTObject* fft, DWORD n, const float* realIn, const float* imagIn, float* realOut, float* imagOut) {
  const int bits = fft->bits;
  const DWORD* table = bits >= 1 && bits <= 16 && fft->bitReverse ? fft->bitReverse[bits - 1] : nullptr;
  for (DWORD i = 0; i < n; ++i) {
    // Input goes to bit-reversed places so that the passes below can work in place on the output.
    // The input arrays must therefore differ from the output arrays. Without a table the index is
    // computed bit by bit, with the same result.
    const DWORD j = table ? table[i] : Reverse(i, bits < 0 ? 0 : bits);
    realOut[j] = realIn[i];
    imagOut[j] = imagIn ? imagIn[i] : 0.0f;
  }
  const float* sine = fft->angles;
  const float* cosine = fft->angles + kFFTAngles;
  for (DWORD block = 2; block <= n; block <<= 1) {
    float delta = kTwoPi / static_cast<float>(block);
    // For block 2 the doubled angle is a full turn and must wrap to 0; its index would otherwise
    // be 9600, one past the end of the sines.
    float delta2 = 2.0f * delta;
    while (delta >= kTwoPi) delta -= kTwoPi;
    while (delta2 >= kTwoPi) delta2 -= kTwoPi;
    const int k1 = static_cast<int>(kFFTAngles * delta / kTwoPi);
    const int k2 = static_cast<int>(kFFTAngles * delta2 / kTwoPi);
    const float sm1 = sine[k1], cm1 = cosine[k1], sm2 = sine[k2], cm2 = cosine[k2];
    const float w = 2.0f * cm1;
    const DWORD half = block / 2;
    for (DWORD start = 0; start < n; start += block) {
      // Seeds for the recurrence cos(a + d) = 2 cos(d) cos(a) - cos(a - d), and the same for sine,
      // which saves a table lookup per step. The first step gives 1 and 0, the twiddle of angle 0.
      // Starting from negative angles, the next step gives +d, so the twiddles turn positively.
      float ar1 = cm1, ar2 = cm2, ai1 = sm1, ai2 = sm2;
      for (DWORD m = 0; m < half; ++m) {
        const float ar0 = w * ar1 - ar2;
        ar2 = ar1;
        ar1 = ar0;
        const float ai0 = w * ai1 - ai2;
        ai2 = ai1;
        ai1 = ai0;
        const DWORD j = start + m, k = j + half;
        const float tr = ar0 * realOut[k] - ai0 * imagOut[k];
        const float ti = ar0 * imagOut[k] + ai0 * realOut[k];
        realOut[k] = realOut[j] - tr;
        imagOut[k] = imagOut[j] - ti;
        realOut[j] += tr;
        imagOut[j] += ti;
      }
    }
  }
}

void FFTMagnitudes(PcmSampleReader* reader, FFTObject* fft) {
  const DWORD size = fft->size;
  const DWORD half = size / 2;
  const DWORD frame = reader->bytesPerSample * (reader->stereo ? 2 : 1);
  for (DWORD j = 0; j < half; ++j) {
    // Even samples become real parts and odd ones imaginary parts, so N real samples need only an
    // N/2-point transform. In 16-bit stereo a frame is 4 bytes, and j = 1 reads at offsets 8 and
    // 12.
    reader->offset = j * 2 * frame;
    fft->realIn[j] = static_cast<float>(PcmSampleReaderRead(reader));
    reader->offset += frame;
    fft->imagIn[j] = static_cast<float>(PcmSampleReaderRead(reader));
  }
  FFTComplex(fft, half, fft->realIn, fft->imagIn, fft->realOut, fft->imagOut);
  const float* re = fft->realOut;
  const float* im = fft->imagOut;
  float* out = fft->magnitudes;
  // Split the N/2-point transform into the N-point real spectrum (the complex transform's twiddles
  // turn by positive angles, and so does this rotation).
  const float theta = 3.14159265358979f / static_cast<float>(half);
  const float wtemp = std::sin(0.5f * theta);
  // -2 sin^2(theta / 2) equals cos(theta) - 1 but keeps its precision at small angles, where
  // subtracting from 1 would lose digits.
  const float wpr = -2.0f * wtemp * wtemp;
  const float wpi = std::sin(theta);
  float wr = 1.0f + wpr, wi = wpi;
  // Each step fills a bin and its mirror. For N = 1024, j runs from 1 to 255 and i from 511 down
  // to 257; bins 0 and 256 have no partner and are set after the loop.
  for (DWORD j = 1; j < size / 4; ++j) {
    const DWORD i = half - j;
    const float h1r = (re[j] + re[i]) / 2, h1i = (im[j] - im[i]) / 2;
    const float h2r = (im[j] + im[i]) / 2, h2i = -(re[j] - re[i]) / 2;
    out[j] = Magnitude(h1r + wr * h2r - wi * h2i, h1i + wr * h2i + wi * h2r);
    out[i] = Magnitude(h1r - wr * h2r + wi * h2i, -h1i + wr * h2i + wi * h2r);
    // The update of wi needs wr as it was before this step.
    const float old = wr;
    wr += wr * wpr - wi * wpi;
    wi += wi * wpr + old * wpi;
  }
  // The sum is the constant part and the difference is the bin at N/2. Both are folded into entry
  // 0, since the array has no entry for N/2.
  out[0] = Magnitude(re[0] + im[0], re[0] - im[0]);
  out[size / 4] = Magnitude(re[size / 4], im[size / 4]);
}

AudioScope* AudioScopeInit(AudioScope* scope) {
  NamedLockInitNamed(&scope->lock, "ZELAUDIOSCOPE");
  // Tells the destructor that there is a lock to delete; a record that was never initialised has
  // none.
  scope->lockMade = true;
  scope->bitsPerSample = 16;
  scope->barStyle = 0;
  scope->frameDivisor = 1.0f;
  scope->barCount = 40;
  scope->barScale = 40;
  scope->channels = 2;
  scope->painterFlags[0] = 0;
  scope->painterFlags[1] = 0;
  scope->painterFlags[2] = 1;
  scope->capSettings[0] = 2;
  scope->capSettings[1] = 3;
  scope->capSettings[2] = 4;
  scope->levelDivisor = 1.0f;
  scope->levelAdjustment = 0.0;
  scope->resetInterval = 10;
  scope->sampleRate = 44100;
  scope->blockBytes = 1024;
  scope->analysisBytes = 1024;
  scope->sampleBlockSize = 1024;
  scope->fallSpeed = 10;
  scope->logarithmicAxis = 1;
  return scope;
}

void AudioScopeReset(AudioScope* scope) {
  LockRecord(&scope->lock);
  // Bar levels and caps are kept per channel, the current levels once per bar. The counts in the
  // record must match the sizes the arrays were allocated with, or the clearing runs past their
  // ends.
  const size_t bars = static_cast<size_t>(scope->barCount) * scope->channels;
  Clear(scope->barLevels, bars);
  Clear(scope->currentLevels, scope->barCount);
  Clear(scope->capPositions, bars);
  Clear(scope->sampleBlock, scope->sampleBlockSize);
  for (float* w : scope->weighting) Clear(w, scope->analysisBytes);
  for (BYTE* p : scope->points) Clear(p, static_cast<size_t>(scope->analysisBytes / 2 + 1) * 24);
  Clear(scope->counters, 5);
  Clear(scope->fractions, 3);
  UnlockRecord(&scope->lock);
}

AudioScope::~AudioScope() {
  VariantClear(&source);
  FreeArray(barLevels);
  FreeArray(currentLevels);
  FreeArray(capPositions);
  FreeArray(sampleBlock);
  for (float*& w : weighting) FreeArray(w);
  for (BYTE*& p : points) FreeArray(p);
  if (fft) {
    // The inner arrays go first, because their pointers are stored in the object freed next.
    FFTRelease(fft);
    FreeArray(fft);
  }
  FreeArray(reader);
  if (lockMade) NamedLockDelete(&lock);
}
