#include "kit/graphics/ImageResample.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kit::imaging {

namespace {

// For each target index along one axis: the first source index and the weights of the source
// indices from there on (weights of one target index add up to 1).
class AxisWeights {
public:
    AxisWeights(int sourceLength, int targetLength)
    {
        m_first.resize(size_t(targetLength));
        m_count.resize(size_t(targetLength));
        const double ratio = double(sourceLength) / targetLength;
        m_stride = ratio >= 1 ? int(std::ceil(ratio)) + 1 : 2;
        m_weights.assign(size_t(targetLength) * size_t(m_stride), 0.0f);
        for (int i = 0; i < targetLength; ++i) {
            float* weights = m_weights.data() + size_t(i) * size_t(m_stride);
            if (ratio >= 1) {
                // The source span [start, end) this pixel covers; each source pixel weighs its overlap.
                const double start = i * ratio;
                const double end = std::min<double>((i + 1) * ratio, sourceLength);
                const int first = std::min(int(std::floor(start)), sourceLength - 1);
                const int last = std::clamp(int(std::ceil(end)) - 1, first, sourceLength - 1);
                m_first[size_t(i)] = first;
                m_count[size_t(i)] = last - first + 1;
                double total = 0;
                for (int j = first; j <= last; ++j) {
                    const double overlap = std::max(0.0, std::min<double>(j + 1, end) - std::max<double>(j, start));
                    weights[j - first] = float(overlap);
                    total += overlap;
                }
                for (int j = 0; j <= last - first; ++j)
                    weights[j] = total > 0 ? float(weights[j] / total) : 1.0f / float(last - first + 1);
            } else {
                const double centre = (i + 0.5) * ratio - 0.5;
                const int below = int(std::floor(centre));
                const float t = float(centre - below);
                const int first = std::clamp(below, 0, sourceLength - 1);
                const int second = std::clamp(below + 1, 0, sourceLength - 1);
                m_first[size_t(i)] = first;
                if (first == second) {
                    m_count[size_t(i)] = 1;
                    weights[0] = 1;
                } else {
                    m_count[size_t(i)] = 2;
                    weights[0] = 1 - t;
                    weights[1] = t;
                }
            }
        }
    }

    int first(int i) const { return m_first[size_t(i)]; }
    int count(int i) const { return m_count[size_t(i)]; }
    const float* weights(int i) const { return m_weights.data() + size_t(i) * size_t(m_stride); }
    int maxCount() const { return m_stride; }

private:
    std::vector<int> m_first;
    std::vector<int> m_count;
    std::vector<float> m_weights;
    int m_stride { 1 };
};

// Source rows resampled horizontally into premultiplied floats, kept for the few target rows that
// share them. Target rows go top to bottom, so their source rows only move forward.
class RowCache {
public:
    RowCache(const Bitmap& source, const AxisWeights& horizontal, int targetWidth, int slots)
        : m_source(source)
        , m_horizontal(horizontal)
        , m_targetWidth(targetWidth)
        , m_index(size_t(slots), -1)
        , m_rows(size_t(slots) * size_t(targetWidth) * 4)
        , m_premultiplied(size_t(source.width) * 4)
    {
    }

    const float* row(int y)
    {
        const size_t slots = m_index.size();
        size_t oldest = 0;
        for (size_t s = 0; s < slots; ++s) {
            if (m_index[s] == y)
                return m_rows.data() + s * size_t(m_targetWidth) * 4;
            if (m_index[s] < m_index[oldest])
                oldest = s;
        }
        m_index[oldest] = y;
        float* out = m_rows.data() + oldest * size_t(m_targetWidth) * 4;
        fill(y, out);
        return out;
    }

private:
    void fill(int y, float* out)
    {
        const uint8_t* in = m_source.rgba.data() + size_t(y) * size_t(m_source.width) * 4;
        float* p = m_premultiplied.data();
        for (int x = 0; x < m_source.width; ++x, in += 4, p += 4) {
            const float alpha = in[3] * (1.0f / 255);
            p[0] = in[0] * alpha;
            p[1] = in[1] * alpha;
            p[2] = in[2] * alpha;
            p[3] = in[3];
        }
        for (int x = 0; x < m_targetWidth; ++x, out += 4) {
            const float* weights = m_horizontal.weights(x);
            const float* from = m_premultiplied.data() + size_t(m_horizontal.first(x)) * 4;
            float r = 0, g = 0, b = 0, a = 0;
            for (int j = 0, n = m_horizontal.count(x); j < n; ++j, from += 4) {
                r += weights[j] * from[0];
                g += weights[j] * from[1];
                b += weights[j] * from[2];
                a += weights[j] * from[3];
            }
            out[0] = r;
            out[1] = g;
            out[2] = b;
            out[3] = a;
        }
    }

    const Bitmap& m_source;
    const AxisWeights& m_horizontal;
    int m_targetWidth { 0 };
    std::vector<int> m_index;
    std::vector<float> m_rows;
    std::vector<float> m_premultiplied;
};

uint8_t toByte(float value)
{
    return uint8_t(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

}

Bitmap resample(const Bitmap& source, int width, int height)
{
    Bitmap target;
    target.width = width;
    target.height = height;
    target.rgba.resize(size_t(width) * size_t(height) * 4);
    if (source.width <= 0 || source.height <= 0)
        return target;
    const AxisWeights horizontal(source.width, width);
    const AxisWeights vertical(source.height, height);
    RowCache cache(source, horizontal, width, vertical.maxCount() + 1);
    std::vector<float> sum(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const float* weights = vertical.weights(y);
        for (int j = 0, n = vertical.count(y); j < n; ++j) {
            const float* row = cache.row(vertical.first(y) + j);
            const float w = weights[j];
            for (size_t i = 0; i < sum.size(); ++i)
                sum[i] += w * row[i];
        }
        uint8_t* out = target.rgba.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x, out += 4) {
            const float* p = sum.data() + size_t(x) * 4;
            const float alpha = p[3];
            if (alpha < 0.5f) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            const float unpremultiply = 255.0f / alpha;
            out[0] = toByte(p[0] * unpremultiply);
            out[1] = toByte(p[1] * unpremultiply);
            out[2] = toByte(p[2] * unpremultiply);
            out[3] = toByte(alpha);
        }
    }
    return target;
}

}
