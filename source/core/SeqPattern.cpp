/*
 * Converts the 16 sequencer steps between parameter values and a line of text with one
 * space-separated token per step. The capture functions read the parameter tree and build the
 * text; the apply functions check such text and write it back through the tree. A slot is a
 * pattern followed by a length token, so "0 . 12as ... L16" carries both steps and length. The
 * slot parser decodes the same text into a plain struct without touching the tree, and shifting
 * works by capturing, reordering tokens and applying again.
 */
#include "core/SeqPattern.h"
#include "core/OutsideInput.h"
#include "core/Parameters.h"
#include "core/QuietWrites.h"
#include <limits>

namespace zuno
{
namespace
{
constexpr int numSteps = 16;

// Sets a parameter from a value in its own units (see writeParameter for who hears about it).
void setPlain (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float value)
{
    if (auto* p = tree.getParameter (id))
        writeParameter (*p, p->convertTo0to1 (value));
}

// The fallback stands in when the tree has no parameter with this id.
float readPlain (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float fallback)
{
    if (auto* raw = tree.getRawParameterValue (id))
        return raw->load();
    return fallback;
}

// The number formed by all decimal digits of the token, saturated so that an
// absurd run of digits cannot overflow (the caller clamps to a small range anyway).
int digitsOnly (const juce::String& token)
{
    // Digits are gathered across other characters, so "12as" gives 12 and "1a2" also gives 12; a
    // token without digits gives 0.
    std::int64_t v = 0;
    for (auto p = token.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c >= '0' && c <= '9')
            v = juce::jmin<std::int64_t> (v * 10 + (c - '0'), 1000000);
    }
    return (int) v;
}

// Leading whole number (optional sign, then digits), 0 when there is none.
template <typename CharPtr>
std::int32_t leadingInt (CharPtr p, CharPtr end)
{
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+'))
    {
        negative = *p == '-';
        ++p;
    }
    std::int64_t v = 0;
    // Saturating at the 32-bit maximum on each digit keeps the 64-bit product in range and lets
    // the negated value fit the return type.
    for (; p != end && *p >= '0' && *p <= '9'; ++p)
        v = juce::jmin<std::int64_t> (v * 10 + (*p - '0'), (std::int64_t) std::numeric_limits<std::int32_t>::max());
    return (std::int32_t) (negative ? -v : v);
}
} // namespace

juce::String capturePattern (juce::AudioProcessorValueTreeState& tree)
{
    juce::StringArray tokens;
    for (int i = 0; i < numSteps; ++i)
    {
        // A rest stores only the dot: its note, accent and slide are dropped, and applying the
        // text sets all three to zero.
        if (readPlain (tree, stepId (i, "gate"), 0.0f) < 0.5f)
        {
            tokens.add (".");
            continue;
        }
        juce::String t (juce::roundToInt (readPlain (tree, stepId (i, "note"), 0.0f)));
        if (readPlain (tree, stepId (i, "acc"), 0.0f) > 0.5f)
            t << "a";
        if (readPlain (tree, stepId (i, "slide"), 0.0f) > 0.5f)
            t << "s";
        tokens.add (t);
    }
    return tokens.joinIntoString (" ");
}

void applyPattern (juce::AudioProcessorValueTreeState& tree, const juce::String& pattern)
{
    if (! isValidOutsideText (pattern))
        return;
    // Empty tokens between two spaces count as steps, like any other token.
    juce::StringArray tokens;
    tokens.addTokens (pattern, " ", "");

    for (int i = 0; i < numSteps; ++i)
    {
        // Steps past the end of a short pattern become gated notes of 0, not rests. With 16 step
        // tokens in a slot, the length token has index 16 and is never reached here.
        const juce::String token = i < tokens.size() ? tokens[i] : juce::String ("0");
        const bool rest = token.startsWithChar ('.');
        const int note = rest ? 0 : juce::jlimit (0, 24, digitsOnly (token));
        setPlain (tree, stepId (i, "note"), (float) note);
        setPlain (tree, stepId (i, "gate"), rest ? 0.0f : 1.0f);
        setPlain (tree, stepId (i, "acc"), token.containsChar ('a') ? 1.0f : 0.0f);
        setPlain (tree, stepId (i, "slide"), token.containsChar ('s') ? 1.0f : 0.0f);
    }
}

juce::String captureSlot (juce::AudioProcessorValueTreeState& tree)
{
    return capturePattern (tree) + " L" + juce::String (juce::roundToInt (readPlain (tree, "seq_len", 16.0f)));
}

void applySlot (juce::AudioProcessorValueTreeState& tree, const juce::String& slot)
{
    if (! isValidOutsideText (slot))
        return;
    applyPattern (tree, slot);

    // Without a length part after the steps, the current length stays as it is.
    const int at = slot.lastIndexOf (" L");
    if (at <= 0)
        return;

    std::int64_t len = 0;
    for (auto p = slot.getCharPointer() + (at + 2); ! p.isEmpty() && *p >= '0' && *p <= '9'; ++p)
        len = juce::jmin<std::int64_t> (len * 10 + (*p - '0'), 1000);
    // "L12" gives 12, "L99" gives 16, and an "L" with no digits after it gives 1.
    setPlain (tree, "seq_len", (float) juce::jlimit<std::int64_t> (1, 16, len));
}

SynthSlot parseSynthSlot (const juce::String& slot)
{
    // Walks the text in place: the song timer parses all slots often, and
    // nothing here needs a copy of a token.
    SynthSlot result;
    if (! isValidOutsideText (slot))
        return result;
    auto isSpace = [] (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };

    auto p = slot.getCharPointer();
    int filled = 0;
    bool anyToken = false;

    while (! p.isEmpty())
    {
        if (isSpace (*p))
        {
            ++p;
            continue;
        }
        const auto start = p;
        int length = 0;
        while (! p.isEmpty() && ! isSpace (*p))
        {
            ++p;
            ++length;
        }
        const auto end = p;
        anyToken = true;

        const auto first = *start;
        // A length token may stand anywhere and takes no step; if there are several, the last one
        // wins. A lone "L" falls through and counts as a step.
        if (first == 'L' && length > 1)
        {
            result.length = juce::jlimit (1, 16, (int) leadingInt (start + 1, end));
            continue;
        }
        // Surplus steps are skipped rather than ending the walk, so a length token after them is
        // still found.
        if (filled >= numSteps)
            continue;

        SeqStep& st = result.steps[filled++];
        if (first == '.' && length == 1)
        {
            st = SeqStep {};
            st.gate = false;
            continue;
        }
        st.gate = true;
        st.note = leadingInt (start, end);
        st.accent = st.slide = false;
        for (auto q = start; q != end; ++q)
        {
            st.accent = st.accent || *q == 'a';
            st.slide = st.slide || *q == 's';
        }
    }

    // A text holding just a length token is valid too; one of nothing but whitespace is not.
    result.valid = anyToken;
    return result;
}

void shiftPattern (juce::AudioProcessorValueTreeState& tree, int delta)
{
    const int n = juce::jlimit (1, 16, juce::roundToInt (readPlain (tree, "seq_len", 16.0f)));

    juce::StringArray tokens;
    tokens.addTokens (capturePattern (tree), " ", "");
    // Starting from a full copy keeps the steps beyond the active length in place, and reading
    // from the untouched list stops a moved token from being moved twice.
    juce::StringArray shifted (tokens);

    // Reducing delta first keeps the index sum small. The remainder can be negative, hence the
    // added n: with n = 16 and delta = -1, step 0 gives (-1 + 16) % 16 = 15.
    const int d = delta % n;
    for (int i = 0; i < n && i < tokens.size(); ++i)
        shifted.set (((i + d) % n + n) % n, tokens[i]);

    applyPattern (tree, shifted.joinIntoString (" "));
}
} // namespace zuno
