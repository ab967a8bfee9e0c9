#include "VeskKit/ScreenContext/ElectronBundleIDs.h"

namespace vesk {

const QSet<QString>& electronBundleIDs() {
    static const QSet<QString> ids{
        QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("com.microsoft.VSCode"),
        QStringLiteral("com.todesktop.230313mzl4w4u92"), QStringLiteral("com.hnc.Discord"),
        QStringLiteral("com.discordapp.Discord"), QStringLiteral("notion.id"),
        QStringLiteral("com.linear"), QStringLiteral("com.figma.Desktop"),
        QStringLiteral("com.spotify.client"), QStringLiteral("com.github.GitHubClient"),
        QStringLiteral("com.openai.chat"), QStringLiteral("com.openai.codex"),
        QStringLiteral("com.anthropic.claudefordesktop"), QStringLiteral("com.electron.chatgpt"),
        QStringLiteral("com.postmanlabs.mac"), QStringLiteral("com.tdesktop.Telegram"),
        QStringLiteral("md.obsidian"), QStringLiteral("com.logseq.logseq"),
    };
    return ids;
}

} // namespace vesk
