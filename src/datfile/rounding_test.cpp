// Values are rounded once per operation on every build: a product and a sum of doubles give the
// same bits in the 32-bit windows build as in the native one.
#include <gtest/gtest.h>

#include "datfile/channel_data.h"

namespace {

TEST(Rounding, ImplicitValueIsTheOnceRoundedProductPlusStart) {
  ZelFile::TOChannelSet set(true, ZelFile::kDefaultUndefined, true);
  ZelFile::TOChannelHeader r = ZelFile::TOChannelHeader::Begin(1e300, ZelFile::kDefaultUndefined);
  r.implicit = true;
  r.length = 3000;
  r.startValue = 29.937309738471299;
  r.increment = 1.277571792761754;
  set.FinishChannel(r);
  int32_t channel = 0, start = 2215, count = 1;
  double out = 0;
  ASSERT_TRUE(set.GetChannelValues(channel, start, count, &out));
  // Kept in extended precision between the two steps, the result would end in ...563.
  EXPECT_EQ(out, 2859.7588307057567);
}

}  // namespace
