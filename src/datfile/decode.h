// Decoding of binary channel values into doubles: one tight loop per binary type, with the byte
// swap, the bit mask, the scaling and the NoValue band test fused into it.
//
// Every multi-byte value is assembled from its bytes in an explicit order (least significant
// byte first, or the reverse with the byte swap flag); no structure is ever laid over the bytes.
#ifndef VEKORV_DATFILE_DECODE_H_
#define VEKORV_DATFILE_DECODE_H_

#include <cstdint>

namespace ZelFile {

// The width in bytes of one stored value of a binary type; 0 for "ASCII" and for codes that are
// no binary type.
int32_t TypeWidth(int32_t type);

// The relative half width of the NoValue band of a binary type.
double BandFactor(int32_t type);

// How the values of one channel are turned into doubles.
struct DecodeRule {
  int32_t type = 0;             // binary type code (0 to 10)
  bool byteSwap = false;        // each value's bytes stand most significant first
  uint32_t mask = 0xFFFFFFFFu;  // ANDed with integer words; 8- and 16-bit types use its low bits
  bool scale = false;           // d = d * factor + offset is applied
  double factor = 1.0;
  double offset = 0.0;
  double bandLow = 0.0;  // a value in [bandLow, bandHigh] becomes the undefined value
  double bandHigh = 0.0;
  double undefined = 0.0;
  // The band is tested on the raw decoded value, before scaling; a value found in it stays
  // the undefined value and is not scaled.
  bool rawBandTest = false;
};

// Decodes n values into dst[0] .. dst[n-1]; value i's bytes start at src + i * stride.
//
// The source may lie inside the destination, as when the raw bytes of a request were read into
// the tail of the output array: the loop runs from the front and reads each value before it
// writes its double, so this is safe as long as value i's bytes start at or after the byte
// address of dst + i (for every i) and stride is at least the type's width.
//
// The source is taken to lie inside the destination when its first byte does; it must then be
// packed (stride equal to the width). False (nothing written) when the type has no binary
// decoding, or for a source inside the destination that is not packed.
//
// The values are decoded on the fastest path this processor has (see DecodePath); every path
// gives the same doubles bit for bit.
bool DecodeValues(const DecodeRule& rule, const unsigned char* src, int64_t stride, int64_t n,
                  double* dst);

// The ways of decoding: one value at a time, two doubles a step in SSE2 registers, or four a
// step with AVX2 (only in the 64-bit build, on processors that have it).
enum class DecodePath { kScalar, kSse2, kAvx2 };

// The fastest path of this build on this processor.
DecodePath BestDecodePath();

// Whether this build on this processor can decode on path.
bool HasDecodePath(DecodePath path);

// DecodeValues on a given path; false also when the path is not there (HasDecodePath). For
// holding the paths against each other.
bool DecodeValuesOn(DecodePath path, const DecodeRule& rule, const unsigned char* src,
                    int64_t stride, int64_t n, double* dst);

}  // namespace ZelFile

#endif  // VEKORV_DATFILE_DECODE_H_
