#include "VeskKit/Dictation/LiveEditService.h"

namespace vesk {

LiveEditService::LiveEditService(std::shared_ptr<VeskRESTClient> rest, std::shared_ptr<StyleCatalog> styleCatalog,
                                 std::function<std::optional<AppContextWire>()> appContextProvider)
    : m_rest(std::move(rest)), m_styleCatalog(std::move(styleCatalog)),
      m_appContextProvider(std::move(appContextProvider)) {}

void LiveEditService::applyEdit(const QString&, const EditInstruction&, EditSink sink) {
    if (sink)
        sink(EditFailure::server(unavailableCode));
}

} // namespace vesk
