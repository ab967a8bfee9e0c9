#pragma once

// Editors and hosts with behaviour of their own:
// - CodeEditor: a web code editor that hides its selection from
//   accessibility and shows "(N selected)" in a status-bar label; its copies
//   carry "vscode-editor-data" inside Chromium custom data;
// - BlockPage: a block editor whose focused element is the page's web area,
//   with one AXTextArea per block below it;
// - TerminalView and TerminalHost: a terminal whose input goes at the end of
//   its transcript, and which holds secure input while secure keyboard entry
//   is on and it is frontmost;
// - ElectronHost: an application whose tree stays sparse until
//   AXManualAccessibility is set, and then takes a while to build.

#include "Platform/Sim/FieldsRich.h"
#include "Platform/Sim/HostApp.h"

namespace vesk::platform::sim {

// MARK: Code editor

class CodeEditor : public FieldElement {
public:
    // `languageMode` is what copies name as their mode; empty writes null.
    explicit CodeEditor(const QString& text = {}, QString languageMode = {});

    // A window titled after the file, with the editor and a status bar.
    static CodeEditor& addEditorWindow(HostApp& host, const QString& fileName, const QString& text = {},
                                       const QString& languageMode = {});
    HostElement* statusLabel() const;

    // With nothing selected the editor copies the caret's whole line.
    void copy() override;
    PasteboardItem copyItem(const AXRange& range) const override;

protected:
    void changed() override;

private:
    PasteboardItem item(const QString& text, bool fromEmptySelection) const;
    QString statusText() const;

    QString m_mode;
    HostElement* m_status = nullptr;
};

// MARK: Block editor

class BlockPage;

// One block of a page: its own value and, while the caret is inside it, its
// own selection.
class BlockElement : public HostElement {
public:
    explicit BlockElement(qsizetype index);
    AXResult<AXValue> attribute(const QString& name) const override;

private:
    const BlockPage* page() const;
    qsizetype m_index;
};

// A page of text blocks, one per line. The page (an AXWebArea) is what has
// the focus, with the whole page as its value and selection; each block is
// an AXTextArea child. Return starts a new block.
class BlockPage : public FieldElement {
public:
    explicit BlockPage(const QStringList& blocks = {});

    QStringList blocks() const;
    std::vector<BlockElement*> blockElements() const;
    // The block's range in the page text.
    AXRange blockRange(qsizetype index) const;

    QStringList pasteFlavours() const override;
    PasteboardItem copyItem(const AXRange& range) const override;

protected:
    void changed() override;
    void attach(HostApp* host) override;

private:
    friend class BlockElement;
    void syncBlocks();
};

// MARK: Terminal

class TerminalView : public FieldElement {
public:
    explicit TerminalView(QString prompt = QStringLiteral("~ % "));

    // Command lines run with Return, oldest first.
    std::vector<QString> commands() const;

    void insertText(const QString& text) override;
    void deleteBackward() override;
    void deleteForward() override {}
    void pressReturn() override;
    void insertLineBreak() override { pressReturn(); }
    void paste(bool matchStyle) override;

private:
    QString m_prompt;
    std::int64_t m_inputStart = 0;
    std::vector<QString> m_commands;
};

class TerminalHost : public HostApp {
public:
    using HostApp::HostApp;

    TerminalView& addTerminal(const QString& prompt = QStringLiteral("~ % "));
    void setSecureKeyboardEntry(bool enabled);
    bool holdsSecureInput() const override;

private:
    bool m_secureKeyboardEntry = false;
};

// MARK: Electron

// Any bundle launched as an Electron application (HostSpec::electron).
class ElectronHost : public HostApp {
public:
    ElectronHost(SimDesktop& desktop, HostSpec spec);
};

} // namespace vesk::platform::sim
