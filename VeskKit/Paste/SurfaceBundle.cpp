#include "VeskKit/Paste/SurfaceBundle.h"

namespace vesk {

namespace {

constexpr detail::RawTable<SurfaceBundle, 8> kBundles{{
    {SurfaceBundle::richChat, "rich_chat"},
    {SurfaceBundle::codeEditor, "code_editor"},
    {SurfaceBundle::blockDocument, "block_document"},
    {SurfaceBundle::nativeRich, "native_rich"},
    {SurfaceBundle::table, "table"},
    {SurfaceBundle::browserPlain, "browser_plain"},
    {SurfaceBundle::terminal, "terminal"},
    {SurfaceBundle::deferred, "deferred"},
}};

} // namespace

QString rawValue(SurfaceBundle bundle) {
    return detail::rawOf(kBundles, bundle);
}

template <>
std::optional<SurfaceBundle> fromRaw<SurfaceBundle>(QStringView raw) {
    return detail::parseRaw(kBundles, raw);
}

} // namespace vesk
