#include "editor/LineCanvas.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace zui
{
namespace
{
constexpr int lanes = 4;            // rows measured together
constexpr float tolerance = 0.05f; // pixels
constexpr int maxRun = 8;          // points merged into one segment at most
constexpr int maxPens = 4;         // lines laid together along the same points

bool finite (juce::Point<float> p) noexcept { return std::isfinite (p.x) && std::isfinite (p.y); }

// An opacity 0..1 as the pixel blender's multiplier, where 256 lays the colour fully.
[[maybe_unused]] juce::uint32 level (float alpha) noexcept
{
    return (juce::uint32) juce::jlimit (0, 256, (int) (alpha * 256.0f + 0.5f));
}

// The squared distances of the pixel centres (rx, ry0 + r), r = from..to, to
// the segment, each kept where it is nearer than what `nearest` holds. Four
// rows at a time: the rows past `to` that this touches are real distances as
// well, so taking them in is harmless (the buffer has room for them).
void nearestOnSegment (const LineCanvas::Segment& l, float rx, float ry0, float* nearest, int from, int to) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    typedef float Four __attribute__ ((vector_size (16)));
    const Four step = { 0.0f, 1.0f, 2.0f, 3.0f };
    const Four zero = { 0.0f, 0.0f, 0.0f, 0.0f }, one = zero + 1.0f;
    const float along = rx * l.dx;
    // From the start of the four that `from` is in, as the cover is taken.
    for (int r = from - from % lanes; r <= to; r += lanes)
    {
        const Four ry = step + (ry0 + (float) r);
        Four t = (ry * l.dy + along) * l.inverse;
        t = t < zero ? zero : t;
        t = t > one ? one : t;
        const Four ex = rx - t * l.dx, ey = ry - t * l.dy;
        const Four d2 = ex * ex + ey * ey;
        Four held;
        std::memcpy (&held, nearest + r, sizeof (held));
        held = d2 < held ? d2 : held;
        std::memcpy (nearest + r, &held, sizeof (held));
    }
#else
    for (int r = from; r <= to; ++r)
    {
        const float ry = ry0 + (float) r;
        const float t = std::min (std::max ((rx * l.dx + ry * l.dy) * l.inverse, 0.0f), 1.0f);
        const float ex = rx - t * l.dx, ey = ry - t * l.dy;
        nearest[r] = std::min (nearest[r], ex * ex + ey * ey);
    }
#endif
}

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
// The squared distances of the pixel centres (x, y + r), r = 0..3, to the segment.
__m128 distancesToSegment (const LineCanvas::Segment& l, float x, float y) noexcept
{
    typedef float Four __attribute__ ((vector_size (16)));
    const Four step = { 0.0f, 1.0f, 2.0f, 3.0f };
    const Four zero = { 0.0f, 0.0f, 0.0f, 0.0f }, one = zero + 1.0f;
    const float rx = x - l.x;
    const Four ry = step + (y - l.y);
    Four t = (ry * l.dy + rx * l.dx) * l.inverse;
    t = t < zero ? zero : t;
    t = t > one ? one : t;
    const Four ex = rx - t * l.dx, ey = ry - t * l.dy;
    return (__m128) (ex * ex + ey * ey);
}
#endif

// Lays an opaque colour over pixels a stride apart, four at a time, each
// with its own cover 0..1 (none at 0 or below) times a scale of at most 256,
// as the pixel blender would.
class RowLayer
{
public:
    RowLayer() = default;
#if defined(__SSE2__)
    using Cover = __m128;

    // The cover of four rows from `offset` down at `across` times their distance
    // from the line's middle; and of four rows from their squared distances to
    // the line. Either times `cut`.
    static Cover acrossLine (float offset, float reach, float across, float cut) noexcept
    {
        const __m128 o = _mm_add_ps (_mm_set1_ps (offset), _mm_setr_ps (0.0f, 1.0f, 2.0f, 3.0f));
        const __m128 d = _mm_mul_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), o), _mm_set1_ps (across));
        return _mm_mul_ps (_mm_min_ps (_mm_set1_ps (1.0f), _mm_sub_ps (_mm_set1_ps (reach), d)), _mm_set1_ps (cut));
    }
    using Distances = __m128;
    static Distances distances (const float* d2) noexcept { return _mm_sqrt_ps (_mm_loadu_ps (d2)); }
    static Distances distances (__m128 d2) noexcept { return _mm_sqrt_ps (d2); }
    static Cover fromDistances (Distances d, float reach, float cut) noexcept
    {
        return _mm_mul_ps (_mm_min_ps (_mm_set1_ps (1.0f), _mm_sub_ps (_mm_set1_ps (reach), d)), _mm_set1_ps (cut));
    }

    RowLayer (juce::PixelARGB colour, float scale) noexcept
        : source (_mm_unpacklo_epi8 (_mm_set1_epi32 ((int) colour.getNativeARGB()), _mm_setzero_si128())), factor (_mm_set1_ps (scale))
    {
    }

    // Rows 0..n-1 (n at most 4) from `pixel`, taken out and put back.
    using Pixels = __m128i;
    static Pixels gather (const juce::uint8* pixel, int stride, int n) noexcept
    {
        auto at = [&] (int k) { return *reinterpret_cast<const juce::uint32*> (pixel + k * stride); };
        return _mm_setr_epi32 ((int) at (0), n > 1 ? (int) at (1) : 0, n > 2 ? (int) at (2) : 0, n > 3 ? (int) at (3) : 0);
    }
    static void scatter (juce::uint8* pixel, int stride, int n, Pixels laid) noexcept
    {
        for (int k = 0; k < n; ++k, laid = _mm_srli_si128 (laid, 4))
            *reinterpret_cast<juce::uint32*> (pixel + k * stride) = (juce::uint32) _mm_cvtsi128_si32 (laid);
    }

    // Four premultiplied colours, one per pixel, laid over the pixels at
    // levels 0..256 each.
    static Pixels overEach (Pixels dest, __m128i colours, __m128i levels) noexcept
    {
        const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16 (256);
        const __m128i packed = _mm_min_epi16 (_mm_packs_epi32 (levels, levels), full);
        const __m128i paired = _mm_unpacklo_epi16 (packed, packed);
        auto blendTwo = [&] (__m128i d, __m128i c, __m128i level) {
            const __m128i src = _mm_srli_epi16 (_mm_mullo_epi16 (c, level), 8);
            const __m128i keep = _mm_sub_epi16 (full, _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (src, 0xff), 0xff));
            return _mm_add_epi16 (src, _mm_srli_epi16 (_mm_mullo_epi16 (d, keep), 8));
        };
        return _mm_packus_epi16 (blendTwo (_mm_unpacklo_epi8 (dest, zero), _mm_unpacklo_epi8 (colours, zero), _mm_unpacklo_epi32 (paired, paired)),
                                 blendTwo (_mm_unpackhi_epi8 (dest, zero), _mm_unpackhi_epi8 (colours, zero), _mm_unpackhi_epi32 (paired, paired)));
    }

    // The four pixels with this colour laid over them at their covers.
    Pixels over (Pixels dest, Cover cover) const noexcept
    {
        const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16 (256);
        const __m128i levels = _mm_cvttps_epi32 (_mm_max_ps (_mm_setzero_ps(), _mm_add_ps (_mm_mul_ps (cover, factor), _mm_set1_ps (0.5f))));
        const __m128i packed = _mm_packs_epi32 (levels, levels);
        const __m128i paired = _mm_unpacklo_epi16 (packed, packed);
        auto blendTwo = [&] (__m128i d, __m128i level) {
            const __m128i src = _mm_srli_epi16 (_mm_mullo_epi16 (source, level), 8);
            const __m128i keep = _mm_sub_epi16 (full, _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (src, 0xff), 0xff));
            return _mm_add_epi16 (src, _mm_srli_epi16 (_mm_mullo_epi16 (d, keep), 8));
        };
        return _mm_packus_epi16 (blendTwo (_mm_unpacklo_epi8 (dest, zero), _mm_unpacklo_epi32 (paired, paired)),
                                 blendTwo (_mm_unpackhi_epi8 (dest, zero), _mm_unpackhi_epi32 (paired, paired)));
    }

private:
    __m128i source {};
    __m128 factor {};
#else
    struct Cover
    {
        float v[4];
    };
    static Cover acrossLine (float offset, float reach, float across, float cut) noexcept
    {
        Cover c;
        for (int k = 0; k < 4; ++k)
            c.v[k] = std::min (1.0f, reach - std::abs (offset + (float) k) * across) * cut;
        return c;
    }
    using Distances = Cover;
    static Distances distances (const float* d2) noexcept
    {
        Distances d;
        for (int k = 0; k < 4; ++k)
            d.v[k] = std::sqrt (d2[k]);
        return d;
    }
    static Cover fromDistances (const Distances& d, float reach, float cut) noexcept
    {
        Cover c;
        for (int k = 0; k < 4; ++k)
            c.v[k] = std::min (1.0f, reach - d.v[k]) * cut;
        return c;
    }

    RowLayer (juce::PixelARGB colour, float scale) noexcept : source (colour), factor (scale) {}

    struct Pixels
    {
        juce::PixelARGB p[4];
    };
    static Pixels gather (const juce::uint8* pixel, int stride, int n) noexcept
    {
        Pixels px {};
        for (int k = 0; k < n; ++k)
            px.p[k] = *reinterpret_cast<const juce::PixelARGB*> (pixel + k * stride);
        return px;
    }
    static void scatter (juce::uint8* pixel, int stride, int n, const Pixels& laid) noexcept
    {
        for (int k = 0; k < n; ++k)
            *reinterpret_cast<juce::PixelARGB*> (pixel + k * stride) = laid.p[k];
    }
    Pixels over (Pixels dest, Cover cover) const noexcept
    {
        for (int k = 0; k < 4; ++k)
            if (cover.v[k] > 0.0f)
                dest.p[k].blend (source, (juce::uint32) (cover.v[k] * factor + 0.5f));
        return dest;
    }

private:
    juce::PixelARGB source;
    float factor = 0.0f;
#endif
};
#if defined(__SSE2__)
// A colour laid fully over four neighbouring pixels, as the pixel blender would.
class FullLayer
{
public:
    explicit FullLayer (juce::PixelARGB colour) noexcept
    {
        source = _mm_unpacklo_epi8 (_mm_set1_epi32 ((int) colour.getNativeARGB()), _mm_setzero_si128());
        keep = _mm_set1_epi16 ((short) (256 - colour.getAlpha()));
    }
    __m128i over (__m128i dest) const noexcept
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo = _mm_add_epi16 (source, _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (dest, zero), keep), 8));
        const __m128i hi = _mm_add_epi16 (source, _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (dest, zero), keep), 8));
        return _mm_packus_epi16 (lo, hi);
    }

private:
    __m128i source {}, keep {};
};
#endif
} // namespace

void LineCanvas::setSize (int width, int height)
{
    width = std::max (width, 1);
    height = std::max (height, 1);
    if (image.isValid() && image.getWidth() == width && image.getHeight() == height)
        return;
    image = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    clip = image.getBounds();
    takeDrawnArea();
}

void LineCanvas::setClip (juce::Rectangle<int> area) { clip = area.getIntersection (image.getBounds()); }

void LineCanvas::mark (int x, int top, int bottom) noexcept
{
    drawnLeft = std::min (drawnLeft, x);
    drawnRight = std::max (drawnRight, x);
    drawnTop = std::min (drawnTop, top);
    drawnBottom = std::max (drawnBottom, bottom);
}

juce::Rectangle<int> LineCanvas::takeDrawnArea() noexcept
{
    const auto r = drawnLeft > drawnRight ? juce::Rectangle<int>()
                                          : juce::Rectangle<int>::leftTopRightBottom (drawnLeft, drawnTop, drawnRight + 1, drawnBottom + 1);
    drawnLeft = drawnTop = std::numeric_limits<int>::max();
    drawnRight = drawnBottom = std::numeric_limits<int>::min();
    return r;
}

void LineCanvas::clear (juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return;
    juce::Image::BitmapData bits (image, juce::Image::BitmapData::writeOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        std::fill_n (bits.getPixelPointer (area.getX(), y), (size_t) area.getWidth() * (size_t) bits.pixelStride, (juce::uint8) 0);
}

void LineCanvas::stroke (const juce::Point<float>* points, int count, float width, juce::Colour colour, bool roundEnds)
{
    const Pen pen { width, colour };
    stroke (points, count, &pen, 1, roundEnds);
}

void LineCanvas::stroke (const juce::Point<float>* points, int count, const Pen* pens, int numPens, bool roundEnds)
{
    if (! image.isValid() || count <= 0 || pens == nullptr || clip.isEmpty())
        return;
    // The pens that lay anything, and how far the widest reaches.
    RowLayer layers[maxPens];
    float reaches[maxPens];
    int used = 0;
    float reach = 0.0f; // cover falls from full to none over the last pixel
    for (int n = 0; n < numPens && used < maxPens; ++n)
    {
        const auto& pen = pens[n];
        if (! (pen.width > 0.0f) || ! std::isfinite (pen.width) || pen.colour.isTransparent())
            continue;
        layers[used] = RowLayer (pen.colour.withAlpha (1.0f).getPixelARGB(), pen.colour.getFloatAlpha() * 256.0f);
        reaches[used] = 0.5f * pen.width + 0.5f;
        reach = std::max (reach, reaches[used]);
        ++used;
    }
    if (used == 0)
        return;
    for (int i = 0; i < count; ++i)
        if (! finite (points[i]) || (i > 0 && points[i].x < points[i - 1].x))
            return;
    // Every pen over the four pixels from `pixel` down, each at its cover.
    auto layPens = [&] (juce::uint8* pixel, int stride, int n, auto coverOf) {
        auto laid = RowLayer::gather (pixel, stride, n);
        for (int p = 0; p < used; ++p)
            laid = layers[p].over (laid, coverOf (reaches[p]));
        RowLayer::scatter (pixel, stride, n, laid);
    };

    // Points that lie within a twentieth of a pixel of the straight line
    // between their neighbours change no pixel visibly: the line keeps only
    // the others, which spares the many short segments of a dense trace.
    kept.clear();
    kept.push_back (points[0]);
    for (int anchor = 0, i = 1; i < count; ++i)
    {
        const bool last = i == count - 1;
        bool straight = ! last && i - anchor < maxRun;
        if (straight)
        {
            // Compared squared: the cross product over the chord's length is the distance.
            const auto a = points[anchor], b = points[i + 1];
            const float dx = b.x - a.x, dy = b.y - a.y, limit = tolerance * tolerance * (dx * dx + dy * dy);
            straight = limit > 0.0f;
            for (int j = anchor + 1; j <= i && straight; ++j)
            {
                const float cross = (points[j].x - a.x) * dy - (points[j].y - a.y) * dx;
                straight = cross * cross <= limit;
            }
        }
        if (! straight)
        {
            kept.push_back (points[i]);
            anchor = i;
        }
    }
    points = kept.data();
    count = (int) kept.size();

    // Each segment as a start, a direction, the inverse of its squared
    // length, its slope, the cosine of its slope and the line's half height.
    const int segments = std::max (count - 1, 1);
    lines.resize ((size_t) segments);
    for (int i = 0; i < segments; ++i)
    {
        const auto a = points[i], b = points[std::min (i + 1, count - 1)];
        const float dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
        const float inverse = length2 > 0.0f ? 1.0f / length2 : 0.0f;
        const float across = dx * std::sqrt (inverse);
        lines[(size_t) i] = { a.x, a.y, dx, dy, inverse, dx > 0.0f ? dy / dx : 0.0f, across, across > 0.0f ? reach / across : 0.0f,
                              (int) std::ceil (std::min (a.y, b.y) - reach - 0.5f), (int) std::floor (std::max (a.y, b.y) + reach - 0.5f) };
    }

    juce::Image::BitmapData bits (image, juce::Image::BitmapData::readWrite);
    const float reach2 = reach * reach;
    const float left = points[0].x, right = points[count - 1].x;
    float cut = 1.0f; // how much of the current column lies between flat ends
    // The line's height at x on segment i, held flat beyond the line's ends.
    auto heightOn = [&] (int i, float x) {
        if (x <= left)
            return points[0].y;
        if (x >= right)
            return points[count - 1].y;
        const auto& l = lines[(size_t) i];
        return l.dx > 0.0f ? l.y + l.slope * std::min (std::max (x - l.x, 0.0f), l.dx) : std::max (l.y, l.y + l.dy);
    };

    const float endReach = roundEnds ? reach : 0.0f;
    const int x0 = std::max (clip.getX(), (int) std::floor (left - endReach));
    const int x1 = std::min (clip.getRight() - 1, (int) std::ceil (right + endReach) - (roundEnds ? 0 : 1));
    column.resize ((size_t) image.getHeight() + 2 * lanes);
    const float farther[lanes] = { reach2, reach2, reach2, reach2 };
    int first = 0, last = 0;
    int drawnTopRow = clip.getBottom(), drawnBottomRow = clip.getY() - 1;
    // The pixel rows whose centres lie between two heights, within the clip; noted as drawn.
    auto rowsBetween = [&] (float from, float to) {
        const int y0 = std::max (clip.getY(), (int) std::ceil (from - 0.5f));
        const int y1 = std::min (clip.getBottom() - 1, (int) std::floor (to - 0.5f));
        if (y0 <= y1)
        {
            drawnTopRow = std::min (drawnTopRow, y0);
            drawnBottomRow = std::max (drawnBottomRow, y1);
        }
        return std::pair { y0, y1 };
    };
    for (int x = x0; x <= x1; ++x)
    {
        // Only the segments within reach left and right of this pixel column
        // can cover it: from the one under its left reach to the one under its right.
        const float cx = (float) x + 0.5f, lo = cx - reach, hi = cx + reach;
        if (! roundEnds)
            cut = std::min (1.0f, std::min ((float) x + 1.0f, right) - std::max ((float) x, left));
        while (first < segments - 1 && points[first + 1].x < lo)
            ++first;
        last = std::max (last, first);
        while (last < segments - 1 && points[last + 1].x <= hi)
            ++last;

        // The segment under the column's middle.
        int under = first;
        while (under < last && points[under + 1].x <= cx)
            ++under;
        bool along = lo >= left && hi <= right;
        if (along && first != last)
        {
            // Segments whose slopes differ this little lie within a twentieth
            // of a pixel of the middle one's line over the column's reach.
            float low = lines[(size_t) first].slope, high = low;
            for (int i = first; i <= last && along; ++i)
            {
                along = lines[(size_t) i].dx > 0.0f;
                low = std::min (low, lines[(size_t) i].slope);
                high = std::max (high, lines[(size_t) i].slope);
            }
            along = along && (high - low) * reach <= tolerance;
        }
        if (along)
        {
            // The nearest point of every pixel lies on the inside of the line
            // under the column's middle, at the distance across it.
            const auto& l = lines[(size_t) under];
            if (l.across > 0.0f)
            {
                const float middle = l.y + l.slope * (cx - l.x);
                const auto [y0, y1] = rowsBetween (middle - l.half, middle + l.half);
                if (y0 > y1)
                    continue;
                // Rows within the half height have some cover.
                const int rows = y1 - y0 + 1;
                auto* pixel = bits.getPixelPointer (x, y0);
                const float offset = (float) y0 + 0.5f - middle;
                for (int r = 0; r < rows; r += lanes, pixel += lanes * bits.lineStride)
                    layPens (pixel, bits.lineStride, std::min (lanes, rows - r),
                             [&] (float penReach) { return RowLayer::acrossLine (offset + (float) r, penReach, l.across, cut); });
                continue;
            }
        }

        const float atLo = heightOn (first, lo), atHi = heightOn (last, hi);
        float top = std::min (atLo, atHi), bottom = std::max (atLo, atHi);
        for (int i = first + 1; i <= last; ++i)
        {
            top = std::min (top, points[i].y);
            bottom = std::max (bottom, points[i].y);
        }
        const auto [y0, y1] = rowsBetween (top - reach, bottom + reach);
        if (y0 > y1)
            continue;

        // The squared distance of each pixel centre of the column to the nearest segment.
        const int rows = y1 - y0 + 1;
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
        if (rows <= lanes)
        {
            // One four of rows: measuring them all costs less than finding which.
            __m128 d2 = _mm_set1_ps (reach2);
            for (int i = first; i <= last; ++i)
                d2 = _mm_min_ps (d2, distancesToSegment (lines[(size_t) i], cx, (float) y0 + 0.5f));
            const auto d = RowLayer::distances (d2);
            layPens (bits.getPixelPointer (x, y0), bits.lineStride, rows, [&] (float penReach) { return RowLayer::fromDistances (d, penReach, cut); });
            continue;
        }
#endif
        float* nearest = column.data();
        // Filled in the fours that are measured and read, so each read finds its write whole.
        for (int r = 0; r < rows; r += lanes)
            std::memcpy (nearest + r, farther, sizeof (farther));
        for (int i = first; i <= last; ++i)
        {
            const auto& l = lines[(size_t) i];
            if (rows <= lanes)
            {
                // One four of rows: measuring them all costs less than finding which.
                nearestOnSegment (l, cx - l.x, (float) y0 + 0.5f - l.y, nearest, 0, 0);
                continue;
            }
            // The rows this segment can reach: its heights within the column's
            // reach (all of them for one no longer than that), and reach above and below.
            int from = l.top - y0, to = l.bottom - y0;
            if (l.dx > 2.0f * reach)
            {
                const float xa = std::max (lo, l.x), xb = std::min (hi, l.x + l.dx);
                const float ya = l.y + l.slope * (xa - l.x), yb = l.y + l.slope * (xb - l.x);
                from = (int) std::ceil (std::min (ya, yb) - reach - 0.5f) - y0;
                to = (int) std::floor (std::max (ya, yb) + reach - 0.5f) - y0;
            }
            from = std::max (0, from);
            to = std::min (rows - 1, to);
            nearestOnSegment (l, cx - l.x, (float) y0 + 0.5f - l.y, nearest, from, to);
        }
        auto* pixel = bits.getPixelPointer (x, y0);
        for (int r = 0; r < rows; r += lanes, pixel += lanes * bits.lineStride)
        {
            const auto d = RowLayer::distances (nearest + r);
            layPens (pixel, bits.lineStride, std::min (lanes, rows - r), [&] (float penReach) { return RowLayer::fromDistances (d, penReach, cut); });
        }
    }
    if (drawnTopRow <= drawnBottomRow)
    {
        mark (x0, drawnTopRow, drawnBottomRow);
        mark (x1, drawnTopRow, drawnBottomRow);
    }
}

void LineCanvas::fillToBaseline (const juce::Point<float>* points, int count, float baseline, juce::Colour colour)
{
    fillToBaseline (points, count, baseline, Shade { colour, colour, 0.0f, 1.0f });
}

void LineCanvas::fillToBaseline (const juce::Point<float>* points, int count, float baseline, const Shade& shade)
{
    fillToBaseline (points, count, baseline, &shade, 1);
}

void LineCanvas::fillToBaseline (const juce::Point<float>* points, int count, float baseline, const Shade* layers, int numLayers)
{
    if (! image.isValid() || count < 2 || clip.isEmpty() || ! std::isfinite (baseline) || layers == nullptr || numLayers <= 0)
        return;
    bool visible = false;
    for (int n = 0; n < numLayers; ++n)
        visible = visible || ! (layers[n].top.isTransparent() && layers[n].bottom.isTransparent());
    if (! visible)
        return;
    float highest = baseline, lowest = baseline;
    for (int i = 0; i < count; ++i)
    {
        if (! finite (points[i]) || (i > 0 && points[i].x < points[i - 1].x))
            return;
        highest = std::min (highest, points[i].y);
        lowest = std::max (lowest, points[i].y);
    }

    // The colour of each pixel row, taken at its middle, per layer.
    const int rowFrom = std::max (clip.getY(), (int) std::floor (highest));
    const int rowTo = std::min (clip.getBottom() - 1, (int) std::ceil (lowest) - 1);
    if (rowFrom > rowTo)
        return;
    const int height = image.getHeight();
    shades.resize ((size_t) (height * numLayers + lanes)); // four rows are read at a time
    for (int n = 0; n < numLayers; ++n)
    {
        const auto& shade = layers[n];
        auto* row = shades.data() + n * height;
        if (shade.top == shade.bottom)
        {
            std::fill (row + rowFrom, row + rowTo + 1, shade.top.getPixelARGB());
            continue;
        }
        const float span = shade.y1 - shade.y0;
        for (int y = rowFrom; y <= rowTo; ++y)
        {
            const float t = span != 0.0f ? juce::jlimit (0.0f, 1.0f, ((float) y + 0.5f - shade.y0) / span) : 0.0f;
            row[y] = shade.top.interpolatedWith (shade.bottom, t).getPixelARGB();
        }
    }
    auto layAll = [&] (juce::uint8* pixel, int y, juce::uint32 amount) {
        for (int n = 0; n < numLayers; ++n)
            reinterpret_cast<juce::PixelARGB*> (pixel)->blend (shades[(size_t) (n * height + y)], amount);
    };

    juce::Image::BitmapData bits (image, juce::Image::BitmapData::readWrite);
    const float left = points[0].x, right = points[count - 1].x;
    const int x0 = std::max (clip.getX(), (int) std::floor (left));
    const int x1 = std::min (clip.getRight() - 1, (int) std::ceil (right) - 1);
    if (x0 > x1)
        return;
    // The rows of each column that lie wholly inside the area (from, to
    // exclusive), laid once the edges are done.
    fullFrom.assign ((size_t) (x1 - x0 + 1 + lanes), std::numeric_limits<int>::max());
    fullTo.assign (fullFrom.size(), std::numeric_limits<int>::min());
    int insideFrom = std::numeric_limits<int>::max(), insideTo = std::numeric_limits<int>::min();
    // The slope of each segment, none for a vertical one (which takes its end's height).
    slopes.resize ((size_t) count);
    for (int i = 1; i < count; ++i)
        slopes[(size_t) i] = points[i].x > points[i - 1].x ? (points[i].y - points[i - 1].y) / (points[i].x - points[i - 1].x) : 0.0f;
    int k = 1;
    for (int x = x0; x <= x1; ++x)
    {
        // Horizontal cover of this pixel column, and the line's height at its middle.
        const float across = std::min (1.0f, std::min ((float) x + 1.0f, right) - std::max ((float) x, left));
        if (across <= 0.0f)
            continue;
        // The line's height across the column, at four places where it is steep.
        auto heightAt = [&] (float at) {
            at = juce::jlimit (left, right, at);
            while (k < count - 1 && points[k].x < at)
                ++k;
            const auto p = points[k - 1], q = points[k];
            return q.x > p.x ? p.y + slopes[(size_t) k] * (at - p.x) : q.y;
        };
        const int kStart = k;
        const float atLeft = heightAt ((float) x), atRight = heightAt ((float) x + 1.0f);
        const bool bends = k != kStart; // a point of the line lies inside the column
        k = kStart;
        float heights[lanes] = {};
        int samples = 1;
        if (std::abs (atRight - atLeft) < 0.5f && ! bends)
            heights[0] = heightAt ((float) x + 0.5f);
        else
        {
            samples = 4;
            for (int i = 0; i < samples; ++i)
                heights[i] = heightAt ((float) x + ((float) i + 0.5f) / (float) samples);
        }
        float top = baseline, bottom = baseline, innerTop = -std::numeric_limits<float>::max(), innerBottom = std::numeric_limits<float>::max();
        for (int i = 0; i < samples; ++i)
        {
            top = std::min (top, heights[i]);
            bottom = std::max (bottom, heights[i]);
            innerTop = std::max (innerTop, std::min (heights[i], baseline));
            innerBottom = std::min (innerBottom, std::max (heights[i], baseline));
        }
        const int ya = std::max (rowFrom, (int) std::floor (top));
        const int yb = std::min (rowTo, (int) std::ceil (bottom) - 1);
        if (ya > yb)
            continue;
        // Rows wholly between every sample's height and the baseline are
        // fully covered; where the column itself is, they wait for the inside pass.
        int fa = yb + 1, fb = yb + 1;
        if (across >= 1.0f)
        {
            fa = std::max (ya, (int) std::ceil (innerTop));
            fb = std::max (fa, std::min (yb + 1, (int) std::floor (innerBottom)));
            if (fa < fb)
            {
                fullFrom[(size_t) (x - x0)] = fa;
                fullTo[(size_t) (x - x0)] = fb;
                insideFrom = std::min (insideFrom, fa);
                insideTo = std::max (insideTo, fb);
            }
            else
                fa = fb = yb + 1;
        }
#if defined(__SSE2__)
        // The edge rows above and below the inside, four at a time down the column.
        __m128 sampleTops[lanes], sampleBottoms[lanes];
        for (int i = 0; i < samples; ++i)
        {
            sampleTops[i] = _mm_set1_ps (std::min (heights[i], baseline));
            sampleBottoms[i] = _mm_set1_ps (std::max (heights[i], baseline));
        }
        auto edge = [&] (int from, int to) {
            for (int py = from; py < to; py += lanes)
            {
                const int n = std::min (lanes, to - py);
                const __m128 rowTop = _mm_add_ps (_mm_set1_ps ((float) py), _mm_setr_ps (0.0f, 1.0f, 2.0f, 3.0f));
                const __m128 rowBottom = _mm_add_ps (rowTop, _mm_set1_ps (1.0f));
                __m128 down = _mm_setzero_ps();
                for (int i = 0; i < samples; ++i)
                    down = _mm_add_ps (down, _mm_max_ps (_mm_setzero_ps(), _mm_sub_ps (_mm_min_ps (rowBottom, sampleBottoms[i]), _mm_max_ps (rowTop, sampleTops[i]))));
                if (samples == lanes)
                    down = _mm_mul_ps (down, _mm_set1_ps (0.25f));
                const __m128 amount = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_set1_ps (across), _mm_min_ps (_mm_set1_ps (1.0f), down)), _mm_set1_ps (256.0f)), _mm_set1_ps (0.5f));
                const __m128i levels = _mm_cvttps_epi32 (amount);
                auto* pixel = bits.getPixelPointer (x, py);
                auto laid = RowLayer::gather (pixel, bits.lineStride, n);
                for (int l = 0; l < numLayers; ++l)
                    laid = RowLayer::overEach (laid, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (shades.data() + l * height + py)), levels);
                RowLayer::scatter (pixel, bits.lineStride, n, laid);
            }
        };
        edge (ya, fa);
        edge (fb, yb + 1);
#else
        auto* pixel = bits.getPixelPointer (x, ya);
        for (int py = ya; py <= yb; ++py, pixel += bits.lineStride)
        {
            if (py == fa)
            {
                pixel += (fb - fa - 1) * bits.lineStride;
                py = fb - 1;
                continue;
            }
            float down = 0.0f;
            for (int i = 0; i < samples; ++i)
            {
                const float hTop = std::min (heights[i], baseline), hBottom = std::max (heights[i], baseline);
                down += std::max (0.0f, std::min ((float) py + 1.0f, hBottom) - std::max ((float) py, hTop));
            }
            down /= (float) samples;
            if (down > 0.0f)
                layAll (pixel, py, level (across * std::min (1.0f, down)));
        }
#endif
        mark (x, ya, yb);
    }

    // The inside: four columns at once where the image has them, down the
    // rows that any of the four has inside.
    if (insideFrom >= insideTo)
        return;
    int x = x0;
#if defined(__SSE2__)
    for (; x + lanes <= std::min (x1 + 1, bits.width); x += lanes)
    {
        const auto* from = fullFrom.data() + (x - x0);
        const auto* to = fullTo.data() + (x - x0);
        const int top = std::min ({ from[0], from[1], from[2], from[3] });
        const int bottom = std::max ({ to[0], to[1], to[2], to[3] });
        if (top >= bottom)
            continue;
        const __m128i starts = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (from));
        const __m128i ends = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (to));
        auto* pixel = bits.getPixelPointer (x, top);
        for (int y = top; y < bottom; ++y, pixel += bits.lineStride)
        {
            const __m128i row = _mm_set1_epi32 (y);
            const __m128i inside = _mm_andnot_si128 (_mm_cmpgt_epi32 (starts, row), _mm_cmpgt_epi32 (ends, row));
            const __m128i dest = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (pixel));
            __m128i laid = dest;
            for (int n = 0; n < numLayers; ++n)
                laid = FullLayer (shades[(size_t) (n * height + y)]).over (laid);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (pixel), _mm_or_si128 (_mm_and_si128 (inside, laid), _mm_andnot_si128 (inside, dest)));
        }
    }
#endif
    for (; x <= x1; ++x)
        for (int y = fullFrom[(size_t) (x - x0)]; y < fullTo[(size_t) (x - x0)]; ++y)
            layAll (bits.getPixelPointer (x, y), y, 256);
}
} // namespace zui
