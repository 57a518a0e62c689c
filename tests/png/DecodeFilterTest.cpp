// The vector unfilter paths against the scalar one, and the scalar one
// against hand-worked rows.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "png/PNGFunc.h"

TEST(DecodeFilter, VectorAndScalarPathsAgree)
{
    if (!PNGUnfilterHasSimd()) GTEST_SKIP() << "no vector unfilter on this processor";
    std::mt19937 rng(5);
    for (int distance : {1, 2, 3, 4, 6, 8})
        for (int type = 0; type <= 4; ++type)
            for (int pixels : {1, 2, 5, 16, 17, 333}) {
                int n = pixels * distance;
                // Slack after the row, as the decoder's buffers have.
                std::vector<uint8_t> row(n + 32), prev(n + 32);
                for (auto& b : row) b = static_cast<uint8_t>(rng());
                for (auto& b : prev) b = static_cast<uint8_t>(rng());
                std::vector<uint8_t> scalar = row, vector = row;
                PNGUnfilterRow(type, scalar.data(), prev.data(), n, distance, false);
                PNGUnfilterRow(type, vector.data(), prev.data(), n, distance, true);
                EXPECT_EQ(scalar, vector) << "distance " << distance << " type " << type << " pixels " << pixels;
            }
}

// Two and four Paeth rows laid out as in the decoder's batch: filter byte,
// data, filter byte, data, ..., slack.
TEST(DecodeFilter, PaethRowGroupsMatchScalarRows)
{
    if (!PNGUnfilterHasSimd()) GTEST_SKIP() << "no vector unfilter on this processor";
    std::mt19937 rng(9);
    for (int rows : {2, 4})
        for (int distance : {3, 4})
            for (int pixels : {1, 2, 3, 7, 64, 333}) {
                int n = pixels * distance;
                std::vector<uint8_t> batch(rows * (n + 1) + 32), prev(n + 32);
                for (auto& b : batch) b = static_cast<uint8_t>(rng());
                for (auto& b : prev) b = static_cast<uint8_t>(rng());
                uint8_t* row[4] = {};
                for (int r = 0; r < rows; ++r) {
                    batch[r * (n + 1)] = 4;
                    row[r] = batch.data() + r * (n + 1) + 1;
                }
                std::vector<uint8_t> want = batch;
                for (int r = 0; r < rows; ++r)
                    PNGUnfilterRow(4, want.data() + r * (n + 1) + 1, r ? want.data() + (r - 1) * (n + 1) + 1 : prev.data(),
                                   n, distance, false);
                if (rows == 2)
                    ASSERT_TRUE(PNGUnfilterPaethPair(row[0], row[1], prev.data(), n, distance));
                else
                    ASSERT_TRUE(PNGUnfilterPaethQuad(row, prev.data(), n, distance));
                EXPECT_EQ(batch, want) << rows << " rows, distance " << distance << " pixels " << pixels;
            }
    uint8_t row[16] = {}, prev[8] = {};
    uint8_t* const four[4] = {row, row + 3, row + 6, row + 9};
    EXPECT_FALSE(PNGUnfilterPaethPair(row, row + 3, prev, 2, 2)) << "2-byte pixels have no pair path";
    EXPECT_FALSE(PNGUnfilterPaethQuad(four, prev, 2, 2));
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
    for (const auto& c : cases) {
        std::vector<uint8_t> row = c.Row;
        PNGUnfilterRow(c.Type, row.data(), c.Prev.data(), static_cast<int32_t>(row.size()), 1, false);
        EXPECT_EQ(row, c.Want) << "type " << c.Type;
    }
}

TEST(DecodeFilter, TypeAboveFourIsRefused)
{
    uint8_t row[4] = {}, prev[4] = {};
    for (bool simd : {false, true}) {
        try {
            PNGUnfilterRow(5, row, prev, 4, 4, simd);
            ADD_FAILURE() << "no error";
        } catch (const EGLDPNG& e) {
            EXPECT_STREQ(e.what(), "PNG LoadStream: not support Filter");
        }
    }
}
