#include "VeskKit/Paste/PastePayload.h"

namespace vesk {

PastePayload::PastePayload(QString plainText, std::optional<QString> html, std::optional<QByteArray> rtfData,
                           std::optional<std::map<QString, QString>> chromiumWebCustomData,
                           std::optional<QString> canonicalMarkdown, PasteNativeContentScope nativeContentScope,
                           std::optional<QString> authoredHTMLFragment)
    : plainText(std::move(plainText)), html(std::move(html)), rtfData(std::move(rtfData)),
      chromiumWebCustomData(chromiumWebCustomData && chromiumWebCustomData->empty() ? std::nullopt
                                                                                     : std::move(chromiumWebCustomData)),
      canonicalMarkdown(std::move(canonicalMarkdown)), nativeContentScope(nativeContentScope),
      authoredHTMLFragment(std::move(authoredHTMLFragment)) {}

} // namespace vesk
