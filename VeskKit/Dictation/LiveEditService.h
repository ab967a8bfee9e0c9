#pragma once

#include "VeskKit/Contracts/EditContracts.h"

#include <functional>
#include <memory>
#include <optional>

namespace vesk {

class StyleCatalog;
class VeskRESTClient;
struct AppContextWire;

// The overlay's edit service over the REST client and the style catalog.
// Spoken edits and assistant requests are not run yet: every request is
// answered at once as unavailable, so the overlay keeps the text.
class LiveEditService final : public EditService {
public:
    static inline const QString unavailableCode = QStringLiteral("VESK_SERVICE_UNAVAILABLE");

    LiveEditService(std::shared_ptr<VeskRESTClient> rest, std::shared_ptr<StyleCatalog> styleCatalog,
                    std::function<std::optional<AppContextWire>()> appContextProvider);

    void applyEdit(const QString& text, const EditInstruction& instruction, EditSink sink) override;
    void cancelEdit() override {}
    void tick(double) override {}

private:
    std::shared_ptr<VeskRESTClient> m_rest;
    std::shared_ptr<StyleCatalog> m_styleCatalog;
    std::function<std::optional<AppContextWire>()> m_appContextProvider;
};

} // namespace vesk
