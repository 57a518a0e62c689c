// The comment split into tEXt chunks.
#include "tests/png/EncodeTestSupport.h"

using namespace enc;

// Saves a graphic for each comment in the table, then reads the tEXt chunks back from the written
// PNG and compares their keywords and texts in order. The table fixes how $# markers split a
// comment and which comments give no chunk at all.
TEST(EncodeText, CommentBecomesTextChunks)
{
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // PNG allows a keyword of at most 79 characters. An overlong or empty keyword also ends the
    // split: in the last case but one A is written, but B is not.
    const std::string k80(80, 'k'), k79(79, 'k');
    const struct {
        std::string Comment;
        Entries Expected;
    } cases[] = {
        {"Tool With Corvane (https://corvane.example/)", {{"Comment", "Tool With Corvane (https://corvane.example/)"}}},
        {"x", {}},
        {"", {}},
        {std::string("ab\0$#cd", 7), {{"Comment", "ab"}}},
        {"$#Title\r\nSea$#Author\r\nMe", {{"Title", "Sea"}, {"Author", "Me"}}},
        {"$#" + k80 + "\r\nx", {}},
        {"$#" + k79 + "\r\nx", {{k79, "x"}}},
        {"$#Title", {}},
        {"$#Title\rX\r\nt", {{"TitleX", "t"}}},
        {"$#Note\r\na$b", {{"Note", "ab"}}},
        {"$#Note\r\ncost 5$", {{"Note", "cost 5$"}}},
        {"$#Note\r\n$#Title\r\nx", {{"Title", "x"}}},
        {"$#\r\nx$#Title\r\ny", {}},
        {"$#A\r\n1$#" + k80 + "\r\n2$#B\r\n3", {{"A", "1"}}},
        {"$#Title\r\nHello\r\n$#Note\r\nabc", {{"Title", "Hello\r\n"}, {"Note", "abc"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Comment);
        TVxPNG g;
        g.FComment = c.Comment;
        Entries got;
        for (const Chunk& ch : Chunks(Save(g))) {
            if (ch.Type != "tEXt") continue;
            // The first zero byte parts the keyword from the text.
            auto zero = std::find(ch.Data.begin(), ch.Data.end(), 0);
            ASSERT_NE(zero, ch.Data.end());
            got.emplace_back(std::string(ch.Data.begin(), zero), std::string(zero + 1, ch.Data.end()));
        }
        EXPECT_EQ(got, c.Expected);
    }
}
