#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/CanonicalMarkdownProjector.h"
#include "VeskKit/Paste/HTMLToDelta.h"

#include <benchmark/benchmark.h>

namespace {

// A browser field copied whole: about 400,000 bytes of HTML with the text
// the field shows, so the projection runs the HTML conversion and the
// visible-text match to the end.
vesk::CanonicalMarkdownCaptureInput htmlCapture() {
    QString html;
    int block = 0;
    while (vesk::utf8Length(html) < 399000) {
        html += QStringLiteral("<p>Paragraph %1 with <b>bold</b>, <i>italic</i> and <a href=\"https://example.com/%1\">"
                               "a link</a>.</p><ul><li>first</li><li>second</li></ul>")
                    .arg(block++);
    }
    vesk::CanonicalMarkdownCaptureInput input;
    input.bundleID = QStringLiteral("com.google.Chrome");
    input.surfaceKind = vesk::EditableSurfaceKind::browserContentEditable;
    input.sourceHTML = html;
    input.visibleText = vesk::HTMLToDelta::delta(html).plainText();
    return input;
}

void BM_CanonicalProjectionOfHTMLCapture(benchmark::State& state) {
    const auto input = htmlCapture();
    for (auto _ : state) benchmark::DoNotOptimize(vesk::CanonicalMarkdownProjector::project(input));
    state.SetBytesProcessed(state.iterations() * vesk::utf8Length(*input.sourceHTML));
}
BENCHMARK(BM_CanonicalProjectionOfHTMLCapture)->Unit(benchmark::kMillisecond);

} // namespace
