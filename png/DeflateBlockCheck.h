// Follows the block structure of a raw deflate stream beside a decoder that
// does not check it as zlib does, and says when zlib would refuse a block
// header. It reads block headers only: where each Huffman-coded block ends is
// told by the decoder (BodyEnded), so the data itself is never walked.
//
// zlib refuses a dynamic block whose code-length, literal/length or distance
// code is incomplete (except a single one-bit code), and some decoders accept
// such a block as long as the data never uses a missing code.
#pragma once

#include <cstdint>

class TDeflateBlockCheck {
public:
    enum class TState {
        Header,   // reading block headers (and skipping stored blocks)
        Body,     // a Huffman-coded block's header is read; waiting for its end
        Done,     // the final block has ended
        Refused,  // zlib refuses a header, or the decoder's account does not fit
    };

    // Positions count bits from the first byte given; Start is where the
    // deflate data begins (after a zlib header, 16).
    explicit TDeflateBlockCheck(uint64_t StartBit = 0) : FPos(StartBit) {}

    // The next piece of the stream: its bytes begin at byte Base, which is
    // where the previous piece ended. Data must stay valid until
    // InputUsedUp.
    void SetInput(const uint8_t* Data, uint32_t Size, uint64_t Base);
    // The decoder has taken all of the piece, whose buffer may now be
    // reused: what may still be read of it is kept.
    void InputUsedUp();
    // Reads the headers that the input given so far holds.
    void Advance();
    // The Huffman-coded block being decoded ended at bit EndBit.
    void BodyEnded(uint64_t EndBit, bool Final);
    // The decoder's account cannot be followed (for example its position is
    // unknown): treated like a refusal, so that zlib decides.
    void Lost() { FState = TState::Refused; }

    TState State() const { return FState; }
    bool Refused() const { return FState == TState::Refused; }

private:
    // Copies up to Max bytes beginning at byte From; fewer when the input
    // given ends first. False when From lies before what is kept.
    bool Window(uint64_t From, uint8_t* Out, uint32_t Max, uint32_t& Got) const;

    TState FState = TState::Header;
    bool FFinal = false;          // the block whose header was read last is the final one
    uint64_t FPos;                // the next bit to read, or the body's first bit
    const uint8_t* FData = nullptr;
    uint32_t FSize = 0;
    uint64_t FBase = 0;           // byte position of FData[0]
    // The bytes just before FBase, kept over a change of input: at most a
    // header's window (320 bytes).
    uint8_t FCarry[320];
    uint32_t FCarrySize = 0;
};
