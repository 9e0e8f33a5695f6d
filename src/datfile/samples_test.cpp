// The bundled sample measurements read back as they were written by our writer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "datfile/matrix.h"
#include "platform/platform.h"

namespace {

using ZelFile::CreateZelMatrix;
using ZelFile::TOMeasMatrix;

// The test program runs in its bin folder; the build copies the samples into bin/samples.
std::string Sample(const std::string& name) {
  return std::string("samples") + platform::kSeparator + name;
}

// Gives null when the matrix cannot be created or its reading throws, and in the second case also
// records the code and message. Callers must stop on null with ASSERT_TRUE before they use the
// pointer.
std::unique_ptr<TOMeasMatrix> ReadSample(const std::string& name) {
  auto m = CreateZelMatrix(Sample(name), true, ZelFile::kDefaultUndefined, true);
  if (!m) return nullptr;
  try {
    m->Read();
  } catch (const ZelFile::Exception& e) {
    ADD_FAILURE() << name << ": " << e.code << " " << e.message;
    return nullptr;
  }
  return m;
}

// The vector has its full length before the read, so a caller may index it even after a failed
// read, which is recorded without ending the test.
std::vector<double> Values(TOMeasMatrix& m, int32_t channel, int32_t start, int32_t count) {
  std::vector<double> v(count);
  int32_t c = channel, s = start, n = count;
  EXPECT_TRUE(m.GetChannelValues(c, s, n, v.data()));
  return v;
}

TEST(Samples, EngineRunHasTimeSpeedAndScaledTorqueWithOneMissingPoint) {
  auto m = ReadSample("engine_run.dat");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetTitle(), "Engine run 7");
  ASSERT_EQ(m->GetChannelCount(), 3);
  EXPECT_EQ(m->GetChannelName(2), "Torque");
  EXPECT_EQ(m->GetChannelUnit(1), "1/min");
  EXPECT_DOUBLE_EQ(Values(*m, 0, 199, 1)[0], 1.99);
  // The expected speed is about 1691.770; the margin allows for a stored value that is not the
  // exact sine.
  EXPECT_NEAR(Values(*m, 1, 10, 1)[0], 1500.0 + 400.0 * std::sin(0.5), 1e-3);
  const std::vector<double> torque = Values(*m, 2, 0, 200);
  EXPECT_DOUBLE_EQ(torque[0], 250.0);  // 1000 stored, increment 0.25
  EXPECT_EQ(torque[57], ZelFile::kDefaultUndefined);
}

TEST(Samples, BlockRunInterleavesThreeChannelsInBigEndianOrder) {
  auto m = ReadSample("block_run.dat");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetChannelCount(), 3);
  for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(m->GetChannelLength(c), 128);
  // Index 127 is the last of 128 values; values past index 0 also depend on the step from one
  // record to the next, which a first value would not show.
  EXPECT_EQ(Values(*m, 0, 127, 1)[0], 1270.0);
  EXPECT_EQ(Values(*m, 1, 1, 1)[0], 65528.0);
  EXPECT_EQ(Values(*m, 2, 8, 1)[0], -2.0);
}

TEST(Samples, GermanHeaderReadsTheSameFromCodePage850AndFromUtf16) {
  auto dos = ReadSample("german_dos.dat");
  auto wide = ReadSample("german_utf16.dat");
  ASSERT_TRUE(dos);
  ASSERT_TRUE(wide);
  // The literal is split because a hex escape takes in all hex digits that follow, and the "f"
  // would become part of it; the same holds for the "C" after \xB0.
  EXPECT_EQ(dos->GetTitle(), "Pr\xFC" "fstand Messung");
  EXPECT_EQ(wide->GetTitle(), dos->GetTitle());
  std::string a, b;
  EXPECT_TRUE(dos->GetComment(0, a));
  EXPECT_TRUE(wide->GetComment(0, b));
  EXPECT_EQ(a, "K\xFChlwasser 85 \xB0" "C, \xD6l warm");
  EXPECT_EQ(b, a);
  EXPECT_DOUBLE_EQ(Values(*dos, 1, 49, 1)[0], 10.0 + 49 * 0.2);
}

}  // namespace
