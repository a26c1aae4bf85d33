#include "twister.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace velmar::native {

namespace {

constexpr int kWords = Twister::kWords, kShift = 397;
constexpr std::uint32_t kMatrix = 0x9908b0dfU, kUpper = 0x80000000U, kLower = 0x7fffffffU;

std::uint32_t temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    return y ^ (y >> 18);
}

void mix(Twister::Words& w, int k, int next_k, int far_k) {
    const std::uint32_t y = (w[static_cast<std::size_t>(k)] & kUpper) | (w[static_cast<std::size_t>(next_k)] & kLower);
    w[static_cast<std::size_t>(k)] = w[static_cast<std::size_t>(far_k)] ^ (y >> 1) ^ ((y & 1U) ? kMatrix : 0U);
}

// Keeps the draws among `count` tops: each is written, and the end moves on
// only past an accepted one.
int keep_accepted(const std::uint8_t* raw, int count, std::uint8_t* tops) {
    int end = 0;
    for (int j = 0; j < count; ++j) {
        tops[end] = raw[j];
        end += raw[j] < 37;
    }
    return end;
}

}  // namespace

void block::twist_plain(Twister::Words& w) {
    int k = 0;
    for (; k < kWords - kShift; ++k) mix(w, k, k + 1, k + kShift);
    for (; k < kWords - 1; ++k) mix(w, k, k + 1, k + kShift - kWords);
    mix(w, kWords - 1, 0, kShift - 1);
}

int block::tops_plain(const Twister::Words& w, int from, std::uint8_t* tops) {
    std::uint8_t raw[kWords];
    for (int j = from; j < kWords; ++j)
        raw[j - from] = static_cast<std::uint8_t>(temper(w[static_cast<std::size_t>(j)]) >> 26);
    return keep_accepted(raw, kWords - from, tops);
}

#if defined(__SSE2__) || defined(_M_X64)

namespace {

// Four words k .. k+3 mixed at once; every word read is one not yet
// written in this group (next) or one the recurrence wants as it is (far).
void mix4(Twister::Words& w, int k, int far_k) {
    const __m128i upper = _mm_set1_epi32(static_cast<int>(kUpper)), lower = _mm_set1_epi32(static_cast<int>(kLower));
    const __m128i one = _mm_set1_epi32(1), matrix = _mm_set1_epi32(static_cast<int>(kMatrix));
    std::uint32_t* p = w.data();
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
    const __m128i far = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + far_k));
    const __m128i y = _mm_or_si128(_mm_and_si128(here, upper), _mm_and_si128(next, lower));
    const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(y, one), one);
    const __m128i mixed = _mm_xor_si128(_mm_xor_si128(far, _mm_srli_epi32(y, 1)), _mm_and_si128(odd, matrix));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k), mixed);
}

}  // namespace

void block::twist_vector(Twister::Words& w) {
    int k = 0;
    for (; k + 4 <= kWords - kShift; k += 4) mix4(w, k, k + kShift);
    for (; k < kWords - kShift; ++k) mix(w, k, k + 1, k + kShift);
    for (; k + 4 <= kWords - 1; k += 4) mix4(w, k, k + kShift - kWords);  // far words were written 227 before
    for (; k < kWords - 1; ++k) mix(w, k, k + 1, k + kShift - kWords);
    mix(w, kWords - 1, 0, kShift - 1);
}

namespace {

// The top 6 bits of the tempered words p[0 .. 3].
__m128i tops4(const std::uint32_t* p) {
    const __m128i b = _mm_set1_epi32(static_cast<int>(0x9d2c5680U)), c = _mm_set1_epi32(static_cast<int>(0xefc60000U));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7), b));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 15), c));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 18));
    return _mm_srli_epi32(y, 26);
}

}  // namespace

int block::tops_vector(const Twister::Words& w, int from, std::uint8_t* tops) {
    std::uint8_t raw[kWords];
    const std::uint32_t* p = w.data();
    int j = from;
    for (; j + 16 <= kWords; j += 16) {  // sixteen tops, below 64 each, packed to bytes
        const __m128i low = _mm_packs_epi32(tops4(p + j), tops4(p + j + 4));
        const __m128i high = _mm_packs_epi32(tops4(p + j + 8), tops4(p + j + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(raw + (j - from)), _mm_packus_epi16(low, high));
    }
    for (; j < kWords; ++j) raw[j - from] = static_cast<std::uint8_t>(temper(p[j]) >> 26);
    return keep_accepted(raw, kWords - from, tops);
}

#else

void block::twist_vector(Twister::Words& w) { twist_plain(w); }
int block::tops_vector(const Twister::Words& w, int from, std::uint8_t* tops) { return tops_plain(w, from, tops); }

#endif

int Twister::index() const {
    if (ahead_at_ == 0) return index_;
    // Just past the word of the last draw taken: find it among the words scanned.
    int taken = 0;
    for (int j = scan_from_;; ++j) {
        if (temper(words_[static_cast<std::size_t>(j)]) >> 26 < 37 && ++taken == ahead_at_) return j + 1;
    }
}

void Twister::look_ahead() {
    // Past the last draw of a scan, every word left in the block is refused.
    int from = ahead_end_ > 0 ? kWords : index_;
    for (;;) {
        if (from >= kWords) {
            block::twist_vector(words_);
            from = 0;
        }
        const int end = block::tops_vector(words_, from, ahead_draw_.data());
        if (end > 0) {
            scan_from_ = from;
            ahead_at_ = 0;
            ahead_end_ = end;
            return;
        }
        from = kWords;  // every word left was refused
    }
}

}  // namespace velmar::native
