#include "Platform/Sim/HostsEditors.h"

#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/SimPasteboard.h"

namespace vesk::platform::sim {

// MARK: CodeEditor

CodeEditor::CodeEditor(const QString& text, QString languageMode)
    : FieldElement(ax::roleTextArea, {}, text,
                   Exposure{.value = true, .valueSettable = false, .ranges = false, .rangeSettable = false}),
      m_mode(std::move(languageMode)) {}

CodeEditor& CodeEditor::addEditorWindow(HostApp& host, const QString& fileName, const QString& text,
                                        const QString& languageMode) {
    std::lock_guard lock(host.desktop().mutex());
    auto& window = host.addWindow(QStringLiteral("%1 — %2").arg(fileName, host.name()));
    auto& editor = window.add<CodeEditor>(text, languageMode);
    auto& statusBar = window.add<HostElement>(QString::fromLatin1(ax::roleGroup));
    statusBar.setDescription(QStringLiteral("status bar"));
    editor.m_status = &statusBar.add<HostElement>(QString::fromLatin1(ax::roleStaticText));
    editor.changed();
    return editor;
}

HostElement* CodeEditor::statusLabel() const {
    auto lock = lockDesktop();
    return m_status;
}

QString CodeEditor::statusText() const {
    const auto& text = model().text();
    const auto selection = model().selection();
    const auto caret = selection.end();
    const auto lineStart = caret > 0 ? text.lastIndexOf(QLatin1Char('\n'), caret - 1) + 1 : 0;
    const auto line = text.left(caret).count(QLatin1Char('\n')) + 1;
    auto status = QStringLiteral("Ln %1, Col %2").arg(line).arg(caret - lineStart + 1);
    if (selection.length > 0) status += QStringLiteral(" (%1 selected)").arg(selection.length);
    return status;
}

void CodeEditor::changed() {
    if (m_status) m_status->set(ax::value, statusText());
}

PasteboardItem CodeEditor::item(const QString& text, bool fromEmptySelection) const {
    // Written the way the editor writes it: these keys, in this order.
    const auto mode = m_mode.isEmpty() ? QStringLiteral("null") : QStringLiteral("\"%1\"").arg(m_mode);
    const auto metadata = QStringLiteral("{\"version\":1,\"isFromEmptySelection\":%1,\"multicursorText\":null,\"mode\":%2}")
                              .arg(fromEmptySelection ? QStringLiteral("true") : QStringLiteral("false"), mode);
    PasteboardItem result;
    result.setData(pasteboardType::string, text.toUtf8());
    result.setData(chromiumWebCustomDataType, ChromiumWebCustomData::encode({{QStringLiteral("vscode-editor-data"), metadata}}));
    return result;
}

PasteboardItem CodeEditor::copyItem(const AXRange& range) const {
    return item(model().substring(range), false);
}

void CodeEditor::copy() {
    auto lock = lockDesktop();
    const auto selection = model().selection();
    if (selection.length > 0) {
        desktop().pasteboard().publish({copyItem(selection)});
        return;
    }
    const auto& text = model().text();
    const auto caret = selection.location;
    const auto start = caret > 0 ? text.lastIndexOf(QLatin1Char('\n'), caret - 1) + 1 : 0;
    auto end = text.indexOf(QLatin1Char('\n'), caret);
    if (end < 0) end = text.size();
    desktop().pasteboard().publish({item(text.mid(start, end - start) + QLatin1Char('\n'), true)});
}

// MARK: Block editor

BlockElement::BlockElement(qsizetype index) : HostElement(ax::roleTextArea), m_index(index) {}

const BlockPage* BlockElement::page() const {
    return dynamic_cast<const BlockPage*>(parent());
}

AXResult<AXValue> BlockElement::attribute(const QString& name) const {
    using R = AXResult<AXValue>;
    const auto* owner = page();
    if (!owner) return HostElement::attribute(name);
    const auto span = owner->blockRange(m_index);
    if (name == ax::value) return R{AXError::success, owner->model().substring(span)};
    if (name == ax::numberOfCharacters) return R{AXError::success, span.length};
    if (name == ax::selectedTextRange || name == ax::selectedText) {
        const auto selection = owner->model().selection();
        if (selection.location < span.location || selection.end() > span.end()) return R::failure(AXError::noValue);
        const AXRange local{selection.location - span.location, selection.length};
        if (name == ax::selectedTextRange) return R{AXError::success, local};
        return R{AXError::success, owner->model().substring(selection)};
    }
    return HostElement::attribute(name);
}

BlockPage::BlockPage(const QStringList& blocks)
    : FieldElement(ax::roleWebArea, {}, blocks.join(QLatin1Char('\n')),
                   Exposure{.value = true, .valueSettable = false, .ranges = true, .rangeSettable = true}) {}

QStringList BlockPage::blocks() const {
    auto lock = lockDesktop();
    return model().text().split(QLatin1Char('\n'));
}

std::vector<BlockElement*> BlockPage::blockElements() const {
    auto lock = lockDesktop();
    std::vector<BlockElement*> result;
    for (const auto& child : children()) {
        if (auto* block = dynamic_cast<BlockElement*>(child.get())) result.push_back(block);
    }
    return result;
}

AXRange BlockPage::blockRange(qsizetype index) const {
    const auto& text = model().text();
    qsizetype start = 0;
    for (qsizetype i = 0; i < index; ++i) {
        start = text.indexOf(QLatin1Char('\n'), start);
        if (start < 0) return {text.size(), 0};
        ++start;
    }
    auto end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    return {start, end - start};
}

void BlockPage::attach(HostApp* host) {
    FieldElement::attach(host);
    syncBlocks();
}

void BlockPage::changed() {
    syncBlocks();
}

void BlockPage::syncBlocks() {
    if (!host()) return;
    // Blocks keep their elements; only new or removed ones at the end change.
    const auto count = std::size_t(model().text().count(QLatin1Char('\n')) + 1);
    auto existing = blockElements();
    while (existing.size() > count) {
        remove(*existing.back());
        existing.pop_back();
    }
    for (auto i = existing.size(); i < count; ++i) add<BlockElement>(qsizetype(i));
}

QStringList BlockPage::pasteFlavours() const {
    return {QString::fromLatin1(pasteboardType::html), QString::fromLatin1(pasteboardType::string)};
}

PasteboardItem BlockPage::copyItem(const AXRange& range) const {
    PasteboardItem item;
    item.setData(pasteboardType::html, htmlFromRichText(model().richSubstring(range)).toUtf8());
    item.setData(pasteboardType::string, model().substring(range).toUtf8());
    return item;
}

// MARK: Terminal

TerminalView::TerminalView(QString prompt)
    : FieldElement(ax::roleTextArea, {}, prompt,
                   Exposure{.value = true, .valueSettable = false, .ranges = true, .rangeSettable = false}),
      m_prompt(std::move(prompt)),
      m_inputStart(m_prompt.size()) {}

std::vector<QString> TerminalView::commands() const {
    auto lock = lockDesktop();
    return m_commands;
}

void TerminalView::insertText(const QString& text) {
    auto lock = lockDesktop();
    // Input always goes to the command line at the end.
    applyEdit({model().length(), 0}, text);
}

void TerminalView::deleteBackward() {
    auto lock = lockDesktop();
    if (model().length() <= m_inputStart) return;
    applyEdit({model().length() - 1, 1}, QString());
}

void TerminalView::pressReturn() {
    auto lock = lockDesktop();
    m_commands.push_back(model().text().mid(m_inputStart));
    applyEdit({model().length(), 0}, QStringLiteral("\n") + m_prompt);
    m_inputStart = model().length();
}

void TerminalView::paste(bool) {
    auto lock = lockDesktop();
    const auto text = desktop().pasteboard().string();
    if (text) applyEdit({model().length(), 0}, *text);
}

TerminalView& TerminalHost::addTerminal(const QString& prompt) {
    return add<TerminalView>(prompt);
}

void TerminalHost::setSecureKeyboardEntry(bool enabled) {
    std::lock_guard lock(desktop().mutex());
    m_secureKeyboardEntry = enabled;
}

bool TerminalHost::holdsSecureInput() const {
    return (m_secureKeyboardEntry && desktop().frontmost() == this) || HostApp::holdsSecureInput();
}

// MARK: Electron

namespace {

HostSpec asElectron(HostSpec spec) {
    spec.electron = true;
    return spec;
}

} // namespace

ElectronHost::ElectronHost(SimDesktop& desktop, HostSpec spec) : HostApp(desktop, asElectron(std::move(spec))) {}

} // namespace vesk::platform::sim
