#include <gtest/gtest.h>

#include "platform/Checked.h"
#include "platform/Stream.h"

TEST(Stream, ReadBufferRaisesReadErrorWhenShort)
{
    TMemoryStream s({1, 2, 3});
    uint8_t buf[4];
    EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
}

TEST(Checked, OverflowRaises)
{
    EXPECT_THROW(checked::mul(65536, 32768), EIntOverflow);
    EXPECT_THROW(checked::abs(INT32_MIN), EIntOverflow);
    EXPECT_EQ(checked::add(2, 3), 5);
}
