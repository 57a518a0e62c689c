// The vector unfilter paths against the scalar ones, the several-row paths
// against rows done one by one, and the scalar filters against hand-worked
// rows.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "png/PNGRowOps.h"

using namespace pngrows;

namespace {

const int kDistances[] = {1, 2, 3, 4, 6, 8};

bool HaveVectors() { return MachineVectorLevel() != TVectorLevel::None; }

// The vector sets this processor runs, each against the scalar one.
struct TLevelSet {
    const char* Name;
    TUnfilterSet Set;
};

std::vector<TLevelSet> VectorSets(int distance)
{
    std::vector<TLevelSet> sets;
    const TUnfilterSet ssse3 = Ssse3Unfilter(distance, ScalarUnfilter(distance));
    if (MachineVectorLevel() != TVectorLevel::None) sets.push_back({"SSSE3", ssse3});
    if (MachineVectorLevel() == TVectorLevel::Avx2) sets.push_back({"AVX2", Avx2Unfilter(distance, ssse3)});
    return sets;
}

} // namespace

// Every filter type, pixel size and length, from a row start and from the
// middle of a row (a left pixel given), with slack after the row as the
// decoder's buffers have.
TEST(DecodeFilter, VectorAndScalarPathsAgree)
{
    if (!HaveVectors()) GTEST_SKIP() << "no vector unfilter on this processor";
    std::mt19937 rng(5);
    for (int distance : kDistances) {
        const TUnfilterSet scalar = ScalarUnfilter(distance);
        for (const auto& [level, vector] : VectorSets(distance))
        for (int type = 0; type <= 4; ++type)
            for (int pixels : {1, 2, 5, 16, 17, 40, 333})
                for (bool inside : {false, true}) {
                    int n = pixels * distance;
                    std::vector<uint8_t> row(n + 32), prev(n + 32);
                    for (auto& b : row) b = static_cast<uint8_t>(rng());
                    for (auto& b : prev) b = static_cast<uint8_t>(rng());
                    TLeft left = kNoLeft;
                    if (inside)
                        for (int i = 0; i < 8; ++i) left.Row[i] = static_cast<uint8_t>(rng()), left.Prior[i] = static_cast<uint8_t>(rng());
                    std::vector<uint8_t> a = row, b = row;
                    scalar.Filter[type](a.data(), prev.data(), n, left);
                    vector.Filter[type](b.data(), prev.data(), n, left);
                    EXPECT_EQ(a, b) << level << " distance " << distance << " type " << type << " pixels " << pixels
                                    << (inside ? " inside a row" : "");
                }
    }
}

// Rows laid out as in a batch (filter byte, data, filter byte, data, ...,
// slack), with filter types all Paeth, all Average or mixed, must come out of the
// several-row paths as they come out of rows done one by one; a row with an
// invalid type is never taken. The counts reach the widest paths (sixteen
// rows of 1-byte pixels, eight of 3 or 4 bytes) and leave some over.
TEST(DecodeFilter, SeveralRowPathsMatchRowsDoneOneByOne)
{
    if (!HaveVectors()) GTEST_SKIP() << "no vector unfilter on this processor";
    std::mt19937 rng(9);
    int taken = 0;
    for (int distance : kDistances) {
        const TUnfilterSet scalar = ScalarUnfilter(distance);
        for (const auto& [level, vector] : VectorSets(distance))
        for (int rows : {1, 2, 3, 4, 8, 11, 16, 19})
            for (int pixels : {1, 2, 3, 7, 31, 32, 33, 64, 100, 333})
                for (int types : {0, 1, 2, 3}) {  // all Paeth, all Average, mixed, mixed with an invalid one
                    const int n = pixels * distance;
                    const ptrdiff_t stride = n + 1;
                    std::vector<uint8_t> batch(rows * stride + 32), prev(n + 32);
                    for (auto& b : batch) b = static_cast<uint8_t>(rng());
                    for (auto& b : prev) b = static_cast<uint8_t>(rng());
                    for (int r = 0; r < rows; ++r)
                        batch[r * stride] = static_cast<uint8_t>(types == 0 ? 4 : types == 1 ? 3 : rng() % 5);
                    if (types == 3) batch[(rows - 1) * stride] = 5;
                    std::vector<uint8_t> want = batch;
                    int32_t done = vector.Rows(batch.data() + 1, stride, rows, prev.data(), n);
                    ASSERT_LE(done, rows);
                    for (int r = 0; r < done; ++r) {
                        uint8_t* row = want.data() + r * stride + 1;
                        ASSERT_LE(row[-1], 4) << "a row with an invalid filter type was taken";
                        scalar.Filter[row[-1]](row, r ? row - stride : prev.data(), n, kNoLeft);
                    }
                    if (done == 0) continue;
                    ++taken;
                    EXPECT_EQ(std::vector<uint8_t>(batch.begin(), batch.begin() + done * stride),
                              std::vector<uint8_t>(want.begin(), want.begin() + done * stride))
                        << level << ", " << rows << " rows, distance " << distance << " pixels " << pixels
                        << " types " << types;
                    EXPECT_EQ(std::vector<uint8_t>(batch.begin() + done * stride, batch.end()),
                              std::vector<uint8_t>(want.begin() + done * stride, want.end()))
                        << "rows after those done changed";
                }
    }
    EXPECT_GT(taken, 50) << "the several-row paths hardly ran";
}

TEST(DecodeFilter, ScalarFiltersFollowTheirPredictors)
{
    struct Case {
        int Type;
        std::vector<uint8_t> Row, Prev, Want;
    };
    // Distance 1. Average sums before halving (200 + 100 = 300, not wrapped);
    // Paeth picks a on ties, then b, then c.
    const Case cases[] = {
        {1, {10, 250, 10}, {0, 0, 0}, {10, 4, 14}},
        {2, {10, 250, 10}, {1, 10, 255}, {11, 4, 9}},
        {3, {200, 5, 1}, {100, 100, 0}, {250, 180, 91}},
        {4, {1, 2, 3}, {0, 0, 0}, {1, 3, 6}},           // b = c = 0: a
        {4, {1, 0, 0}, {10, 20, 30}, {11, 20, 30}},     // a = c = 0 at the start: b
        {4, {251, 0}, {15, 20}, {10, 15}},              // a 10, b 20, c 15: c
        {4, {246, 0}, {20, 40}, {10, 40}},              // a 10, b 40, c 20: b and c tie, b wins
    };
    const TUnfilterSet set = ScalarUnfilter(1);
    for (const auto& c : cases) {
        std::vector<uint8_t> row = c.Row;
        set.Filter[c.Type](row.data(), c.Prev.data(), static_cast<int32_t>(row.size()), kNoLeft);
        EXPECT_EQ(row, c.Want) << "type " << c.Type;
    }
    // Inside a row the left pixel comes from the context: Sub adds it,
    // Paeth takes it as a and its prior as c.
    TLeft left = kNoLeft;
    left.Row[0] = 7;
    left.Prior[0] = 3;
    std::vector<uint8_t> sub = {1}, paeth = {1}, prev = {3};
    set.Filter[1](sub.data(), prev.data(), 1, left);
    set.Filter[4](paeth.data(), prev.data(), 1, left);
    EXPECT_EQ(sub[0], 8);
    EXPECT_EQ(paeth[0], 8);  // a 7, b 3, c 3: a
}
