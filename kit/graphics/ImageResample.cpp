/*
 * Scales RGBA bitmaps one source row at a time. spans computes a Span for each target index on
 * each axis. resampleRow turns each incoming row into alpha-weighted floats at the target width.
 * advance folds that row into the target rows it covers, and emitRow turns each finished row back
 * into straight-alpha bytes. Rows must arrive top to bottom through addRow or addTransparentRows,
 * with finish last, and resample feeds a whole bitmap in that order.
 */
#include "kit/graphics/ImageResample.h"

#include <algorithm>
#include <cmath>

namespace kit::imaging {

namespace {

uint8_t toByte(float value)
{
    // Rounds to nearest after clamping: 127.6 gives 128, -3 gives 0 and 300 gives 255.
    return uint8_t(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

}

std::vector<RowResampler::Span> RowResampler::spans(int sourceLength, int targetLength)
{
    std::vector<Span> result(static_cast<size_t>(targetLength));
    // A ratio of 1 or more (equal sizes included) means shrinking and below 1 means growing; the
    // constructor only calls this with targetLength above zero.
    const double ratio = double(sourceLength) / targetLength;
    for (int i = 0; i < targetLength; ++i) {
        Span& span = result[size_t(i)];
        if (ratio >= 1) {
            // The source span [start, end) this pixel covers; each source pixel weighs its overlap,
            // whole ones inside it 1.
            const double start = i * ratio;
            const double end = std::min<double>((i + 1) * ratio, sourceLength);
            span.first = std::min(int(std::floor(start)), sourceLength - 1);
            span.last = std::clamp(int(std::ceil(end)) - 1, span.first, sourceLength - 1);
            // A span inside a single source pixel, as at equal sizes, copies that pixel with
            // weight 1.
            if (span.first == span.last) {
                span.firstWeight = 1;
                span.lastWeight = 1;
                span.scale = 1;
                continue;
            }
            // Example, 10 source to 4 target (ratio 2.5), i = 1: start 2.5 and end 5 give first 2,
            // last 4, firstWeight 0.5 and lastWeight 1; pixel 3 counts 1, so the weights total 2.5
            // and scale 0.4 brings them to 1.
            span.firstWeight = float(span.first + 1 - start);
            span.lastWeight = float(end - span.last);
            span.scale = end > start ? float(1 / (end - start)) : 1.0f;
        } else {
            // Example, 2 source to 4 target (ratio 0.5): i = 1 gives centre 0.25, so pixel 0
            // weighs 0.75 and pixel 1 weighs 0.25.
            const double centre = (i + 0.5) * ratio - 0.5;
            const int below = int(std::floor(centre));
            const float t = float(centre - below);
            // Centres outside the source clamp to the edge pixel: i = 0 above gives centre -0.25,
            // so both indices are 0 with weights 1 and 0. scale keeps its default of 1 here.
            span.first = std::clamp(below, 0, sourceLength - 1);
            span.last = std::clamp(below + 1, 0, sourceLength - 1);
            span.firstWeight = span.first == span.last ? 1 : 1 - t;
            span.lastWeight = span.first == span.last ? 0 : t;
        }
    }
    return result;
}

RowResampler::RowResampler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight)
    : m_sourceWidth(std::max(sourceWidth, 0))
    , m_sourceHeight(std::max(sourceHeight, 0))
{
    m_target.width = std::max(targetWidth, 0);
    m_target.height = std::max(targetHeight, 0);
    // The bytes start at zero, so any row never emitted stays transparent.
    m_target.rgba.resize(size_t(m_target.width) * size_t(m_target.height) * 4);
    // Sizes were clamped to zero or more above, and returning here keeps spans from ever dividing
    // by a zero target length.
    if (!m_sourceWidth || !m_sourceHeight || !m_target.width || !m_target.height) {
        m_targetY = m_target.height; // nothing to draw: the target stays transparent
        return;
    }
    // Equal sizes count as shrinking, which matches the ratio >= 1 branch of spans.
    m_shrinksHorizontally = m_sourceWidth >= m_target.width;
    m_shrinksVertically = m_sourceHeight >= m_target.height;
    m_columns = spans(m_sourceWidth, m_target.width);
    m_rowSpans = spans(m_sourceHeight, m_target.height);
    const size_t rowFloats = size_t(m_target.width) * 4;
    m_row.resize(rowFloats);
    m_sum.resize(rowFloats);
    // m_previous is only used when growing vertically, where each target row blends two source
    // rows.
    if (!m_shrinksVertically)
        m_previous.resize(rowFloats);
}

// One source row across to the target's width, as alpha-weighted colours (r * a, g * a, b * a, a).
void RowResampler::resampleRow(const uint8_t* rgba, float* out) const
{
    // Colour channels are multiplied by alpha, so they run on a 0 to 255 * 255 scale.
    auto add = [rgba](float* sum, int x, float weight) {
        const uint8_t* p = rgba + size_t(x) * 4;
        const float alpha = p[3];
        sum[0] += weight * float(p[0]) * alpha;
        sum[1] += weight * float(p[1]) * alpha;
        sum[2] += weight * float(p[2]) * alpha;
        sum[3] += weight * alpha;
    };
    // When growing, first and last are neighbours weighted 1 - t and t. When shrinking, the pixels
    // strictly between them count whole.
    for (const Span& span : m_columns) {
        float sum[4] { 0, 0, 0, 0 };
        add(sum, span.first, span.firstWeight);
        if (span.last != span.first) {
            if (m_shrinksHorizontally) {
                // Each interior term is at most 255 * 255 = 65025, which fits many times over in
                // the headroom above 0xF0000000.
                uint32_t r = 0, g = 0, b = 0, a = 0;
                for (const uint8_t* p = rgba + size_t(span.first + 1) * 4, *end = rgba + size_t(span.last) * 4; p < end; p += 4) {
                    r += uint32_t(p[0]) * p[3];
                    g += uint32_t(p[1]) * p[3];
                    b += uint32_t(p[2]) * p[3];
                    a += p[3];
                    // Whole source pixels of one target pixel: flush before 32 bits could overflow.
                    if (r > 0xF0000000u || g > 0xF0000000u || b > 0xF0000000u || a > 0xF0000000u) {
                        sum[0] += float(r), sum[1] += float(g), sum[2] += float(b), sum[3] += float(a);
                        r = g = b = a = 0;
                    }
                }
                sum[0] += float(r), sum[1] += float(g), sum[2] += float(b), sum[3] += float(a);
            }
            add(sum, span.last, span.lastWeight);
        }
        // scale turns the weighted sum into an average over the covered width.
        for (int c = 0; c < 4; ++c)
            out[c] = sum[c] * span.scale;
        out += 4;
    }
}

void RowResampler::emitRow(int targetY, const float* premultiplied)
{
    uint8_t* out = m_target.rgba.data() + size_t(targetY) * size_t(m_target.width) * 4;
    for (int x = 0; x < m_target.width; ++x, out += 4, premultiplied += 4) {
        const float alpha = premultiplied[3];
        // Below half a unit the alpha byte would round to 0, so the pixel is written fully
        // transparent and there is no division by a tiny alpha.
        if (alpha < 0.5f) {
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
        }
        // Dividing by alpha restores the straight colour: 100 * 200 with alpha 200 gives back 100.
        const float unpremultiply = 1.0f / alpha;
        out[0] = toByte(premultiplied[0] * unpremultiply);
        out[1] = toByte(premultiplied[1] * unpremultiply);
        out[2] = toByte(premultiplied[2] * unpremultiply);
        out[3] = toByte(alpha);
    }
}

void RowResampler::addRow(const uint8_t* rgba)
{
    // Rows past the source height are dropped without counting, so rowsAdded never exceeds it.
    if (m_sourceY >= m_sourceHeight)
        return;
    const int y = m_sourceY++;
    // Once every target row has been emitted, as in the empty case, rows are only counted.
    if (m_targetY >= m_target.height)
        return;
    resampleRow(rgba, m_row.data());
    advance(y);
}

void RowResampler::advance(int y)
{
    if (m_shrinksVertically) {
        // Row y adds its overlap to the target row being gathered, and finishes it when it is the
        // last row that target row covers; it may then start the next one.
        while (m_targetY < m_target.height) {
            const Span& span = m_rowSpans[size_t(m_targetY)];
            // When the last target row ended exactly on a pixel border, the next one starts at y +
            // 1 and waits for it.
            if (y < span.first)
                break;
            // Example, 10 to 4: target 0 ends at row 2 with lastWeight 0.5, and target 1 starts
            // there with firstWeight 0.5. Row 2 finishes target 0, then the loop goes round and
            // adds its other half to target 1.
            const float weight = y == span.first ? span.firstWeight : y == span.last ? span.lastWeight : 1.0f;
            for (size_t i = 0; i < m_sum.size(); ++i)
                m_sum[i] += weight * m_row[i];
            if (y < span.last)
                break;
            for (float& value : m_sum)
                value *= span.scale;
            emitRow(m_targetY++, m_sum.data());
            // Cleared so the next target row gathers from zero.
            std::fill(m_sum.begin(), m_sum.end(), 0.0f);
        }
        return;
    }
    // Growing: every target row between rows y - 1 and y is ready.
    std::vector<float>& blended = m_sum;
    while (m_targetY < m_target.height) {
        const Span& span = m_rowSpans[size_t(m_targetY)];
        if (span.last > y)
            break;
        // In growing spans last is first or first + 1, so an index other than y is y - 1, which is
        // held in m_previous. The clamped top rows use row 0 twice.
        const float* first = span.first == y ? m_row.data() : m_previous.data();
        const float* last = span.last == y ? m_row.data() : m_previous.data();
        for (size_t i = 0; i < blended.size(); ++i)
            blended[i] = span.firstWeight * first[i] + span.lastWeight * last[i];
        emitRow(m_targetY++, blended.data());
    }
    // Row y becomes the previous row, and its old buffer goes to the next resampleRow to
    // overwrite.
    std::swap(m_previous, m_row);
}

void RowResampler::addTransparentRows(int count)
{
    // Clamped to the rows still expected; a count of zero or less does nothing.
    count = std::min(count, m_sourceHeight - m_sourceY);
    if (count <= 0)
        return;
    const int end = m_sourceY + count;
    if (m_shrinksVertically) {
        // Transparent rows add nothing: finish the target rows they end, without visiting each.
        while (m_targetY < m_target.height && m_rowSpans[size_t(m_targetY)].last < end) {
            for (float& value : m_sum)
                value *= m_rowSpans[size_t(m_targetY)].scale;
            emitRow(m_targetY++, m_sum.data());
            std::fill(m_sum.begin(), m_sum.end(), 0.0f);
        }
        // A target row whose span runs past end keeps its partial sum for later rows.
        m_sourceY = end;
        return;
    }
    // Growing: fewer source rows than target rows, so one by one is cheap.
    for (; m_sourceY < end && m_targetY < m_target.height; ++m_sourceY) {
        // Zeros go through advance, so the blend with the previous real row works as it does for
        // real rows.
        std::fill(m_row.begin(), m_row.end(), 0.0f);
        advance(m_sourceY);
    }
    // Set even when the loop stopped early because every target row was done.
    m_sourceY = end;
}

Bitmap RowResampler::finish()
{
    // Rows that never arrived count as transparent, so every target row is emitted before the
    // target is moved out.
    addTransparentRows(m_sourceHeight - m_sourceY);
    return std::move(m_target);
}

Bitmap resample(const Bitmap& source, int width, int height)
{
    RowResampler resampler(source.width, source.height, width, height);
    // A negative width gives a stride of 0, matching the resampler's clamped source width.
    const size_t stride = size_t(std::max(source.width, 0)) * 4;
    for (int y = 0; y < source.height; ++y)
        resampler.addRow(source.rgba.data() + size_t(y) * stride);
    return resampler.finish();
}

}
