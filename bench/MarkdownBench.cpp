#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/HTMLToDelta.h"
#include "VeskKit/Paste/PasteSpanLocator.h"

#include <benchmark/benchmark.h>

namespace {

// A 40,000-unit field of prose with typographic quotes and dashes, the paste
// near its end.
QString fieldText() {
    QString text;
    int sentence = 0;
    while (text.size() < 39800) {
        text += QStringLiteral("Sentence %1 says \u201cnothing\u201d \u2014 much, really. ").arg(sentence++);
    }
    text.truncate(39800);
    text += QStringLiteral("The pasted paragraph it\u2019s about, with a dash \u2013 here.");
    return text.left(40000);
}

void BM_SpanSearchLiteral(benchmark::State& state) {
    const QString field = fieldText();
    const QString needle = QStringLiteral("The pasted paragraph it\u2019s about");
    for (auto _ : state) benchmark::DoNotOptimize(vesk::PasteSpanLocator::ranges(needle, field));
}
BENCHMARK(BM_SpanSearchLiteral);

void BM_SpanSearchTypographic(benchmark::State& state) {
    const QString field = fieldText();
    const QString needle = QStringLiteral("The pasted paragraph it's about, with a dash - here.");
    for (auto _ : state) {
        benchmark::DoNotOptimize(vesk::PasteSpanLocator::normalizedRanges(
            needle, field, vesk::PasteTextNormalizationLevel::typographic));
    }
}
BENCHMARK(BM_SpanSearchTypographic)->Unit(benchmark::kMillisecond);

// About 400,000 bytes of copied rich HTML: paragraphs, lists, links, code.
QString richDocument() {
    QString html;
    int block = 0;
    while (vesk::utf8Length(html) < 399000) {
        html += QStringLiteral(
                    "<p>Paragraph %1 with <b>bold</b>, <i>italic</i> and <a href=\"https://example.com/%1\">a link</a>"
                    "&nbsp;&amp; entities.</p><ol start=\"%1\"><li>first</li><li value=\"9\">second <code>x</code></li>"
                    "</ol><pre><code class=\"language-js\">let a = %1;\nlet b = a;</code></pre>")
                    .arg(block++);
    }
    return html;
}

void BM_HTMLToDelta(benchmark::State& state) {
    const QString html = richDocument();
    for (auto _ : state) benchmark::DoNotOptimize(vesk::HTMLToDelta::delta(html));
    state.SetBytesProcessed(state.iterations() * vesk::utf8Length(html));
}
BENCHMARK(BM_HTMLToDelta)->Unit(benchmark::kMillisecond);

} // namespace
