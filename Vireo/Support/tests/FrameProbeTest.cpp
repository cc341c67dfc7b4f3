#include <gtest/gtest.h>
int VireoFrameProbe();
TEST(Frame, Probe) { EXPECT_EQ(VireoFrameProbe(), 41); }
