// Band-limited rate conversion: a polyphase Kaiser-windowed sinc, one kernel table per pair of
// rates, built on first use.
#include "sound/snd_resample.h"

#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

constexpr double kStopbandDb = 70.0;

// The zeroth-order modified Bessel function of the first kind, by its series.
double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50 && term > 1e-12 * sum; k++) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

struct kernel_t {
    int taps;
    std::vector<float> coef;
};

const kernel_t &kernel_for(double in_rate, double out_rate)
{
    static std::map<std::pair<double, double>, kernel_t> cache;
    auto [it, fresh] = cache.try_emplace({in_rate, out_rate});
    kernel_t &k = it->second;
    if (!fresh)
        return k;
    // Passband to 5/12 of the output rate, stopband from 7/12: 20 and 28 kHz at 48 kHz.
    const double pass = out_rate * 5.0 / 12.0, stop = out_rate * 7.0 / 12.0;
    const double cutoff = (pass + stop) / 2.0 / in_rate; // cycles per input sample
    const double width = 2.0 * M_PI * (stop - pass) / in_rate;
    int taps = (int)std::ceil((kStopbandDb - 8.0) / (2.285 * width));
    taps = (taps + 1) & ~1;
    if (taps > RESAMPLE_MAX_TAPS)
        taps = RESAMPLE_MAX_TAPS;
    if (taps < 4)
        taps = 4;
    const double beta = 0.1102 * (kStopbandDb - 8.7);
    const double half = taps / 2.0, norm = bessel_i0(beta);
    k.taps = taps;
    k.coef.resize((size_t)RESAMPLE_PHASES * taps);
    for (int p = 0; p < RESAMPLE_PHASES; p++) {
        float *row = &k.coef[(size_t)p * taps];
        double sum = 0.0;
        for (int i = 0; i < taps; i++) {
            // Distance from the output instant to input sample i0 + i.
            const double tau = (double)p / RESAMPLE_PHASES + half - 1.0 - i;
            const double x = 2.0 * cutoff * tau;
            const double sinc = tau == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            const double r = tau / half;
            const double w = r * r < 1.0 ? bessel_i0(beta * std::sqrt(1.0 - r * r)) / norm : 0.0;
            row[i] = (float)(sinc * w);
            sum += row[i];
        }
        for (int i = 0; i < taps; i++) // unity gain at DC for every phase
            row[i] = (float)(row[i] / sum);
    }
    return k;
}

float dot(const float *a, const float *b, int n)
{
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; i++)
        s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

} // namespace

void resampler_init(snd_resampler_t *r, int channels, double in_rate, double out_rate)
{
    const kernel_t &k = kernel_for(in_rate, out_rate);
    r->channels = channels == 2 ? 2 : 1;
    r->taps = k.taps;
    r->kernel = k.coef.data();
    r->step = in_rate / out_rate;
    r->n = k.taps;
    r->pos = k.taps / 2 - 1;
    memset(r->hist, 0, sizeof(r->hist));
}

int resampler_need(const snd_resampler_t *r)
{
    const int ip = (int)r->pos + 1; // the phase may round up to the next input sample
    const int need = ip + r->taps / 2 + 1 - r->n;
    return need > 0 ? need : 0;
}

void resampler_push(snd_resampler_t *r, float left, float right)
{
    if (r->n >= RESAMPLE_HIST)
        return; // only reached when the producer ignores resampler_need
    r->hist[0][r->n] = left;
    r->hist[1][r->n] = right;
    r->n++;
}

void resampler_pull(snd_resampler_t *r, float *left, float *right)
{
    if (resampler_need(r) > 0) { // not enough input: silence, and time stands still
        *left = 0.0f;
        if (right)
            *right = 0.0f;
        return;
    }
    int ip = (int)r->pos;
    int p = (int)((r->pos - ip) * RESAMPLE_PHASES + 0.5);
    if (p == RESAMPLE_PHASES) {
        p = 0;
        ip++;
    }
    const int i0 = ip - r->taps / 2 + 1;
    const float *row = r->kernel + (size_t)p * r->taps;
    *left = dot(row, r->hist[0] + i0, r->taps);
    if (right)
        *right = r->channels == 2 ? dot(row, r->hist[1] + i0, r->taps) : *left;
    r->pos += r->step;
    const int first = (int)r->pos - r->taps / 2 + 1; // oldest sample the next output reads
    if (first >= RESAMPLE_HIST / 2) {
        for (int c = 0; c < r->channels; c++)
            memmove(r->hist[c], r->hist[c] + first, sizeof(float) * (size_t)(r->n - first));
        r->n -= first;
        r->pos -= first;
    }
}
