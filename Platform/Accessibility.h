#pragma once

// The accessibility service: elements of other applications, their
// attributes and parameterized attributes, writes, observers and the trust
// check. Values, errors and names follow the platform's accessibility API,
// because callers branch on its error numbers and attribute names.

#include "Platform/Clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace vesk::platform {

// MARK: Errors

enum class AXError : std::int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    cannotComplete = -25204, // also a messaging time-out
    attributeUnsupported = -25205,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
};

inline std::int32_t code(AXError error) { return static_cast<std::int32_t>(error); }
const char* toString(AXError error);

// MARK: Names

namespace ax {
// Attributes read.
inline constexpr const char* role = "AXRole";
inline constexpr const char* subrole = "AXSubrole";
inline constexpr const char* title = "AXTitle";
inline constexpr const char* value = "AXValue";
inline constexpr const char* description = "AXDescription";
inline constexpr const char* placeholderValue = "AXPlaceholderValue";
inline constexpr const char* identifier = "AXIdentifier";
inline constexpr const char* roleDescription = "AXRoleDescription";
inline constexpr const char* focused = "AXFocused";
inline constexpr const char* enabled = "AXEnabled";
inline constexpr const char* selected = "AXSelected";
inline constexpr const char* selectedText = "AXSelectedText";
inline constexpr const char* selectedTextRange = "AXSelectedTextRange";
inline constexpr const char* numberOfCharacters = "AXNumberOfCharacters";
inline constexpr const char* focusedUIElement = "AXFocusedUIElement";
inline constexpr const char* focusedApplication = "AXFocusedApplication";
inline constexpr const char* focusedWindow = "AXFocusedWindow";
inline constexpr const char* window = "AXWindow";
inline constexpr const char* windows = "AXWindows";
inline constexpr const char* topLevelUIElement = "AXTopLevelUIElement";
inline constexpr const char* parent = "AXParent";
inline constexpr const char* children = "AXChildren";
inline constexpr const char* visibleChildren = "AXVisibleChildren";
inline constexpr const char* contents = "AXContents";
inline constexpr const char* position = "AXPosition";
inline constexpr const char* size = "AXSize";
inline constexpr const char* url = "AXURL";
inline constexpr const char* fullScreen = "AXFullScreen";
inline constexpr const char* selectedTextMarkerRange = "AXSelectedTextMarkerRange";
inline constexpr const char* manualAccessibility = "AXManualAccessibility";

// Parameterized attributes.
inline constexpr const char* stringForRange = "AXStringForRange";
inline constexpr const char* attributedStringForRange = "AXAttributedStringForRange";
inline constexpr const char* rtfForRange = "AXRTFForRange";
inline constexpr const char* textMarkerRangeForUIElement = "AXTextMarkerRangeForUIElement";
inline constexpr const char* stringForTextMarkerRange = "AXStringForTextMarkerRange";
inline constexpr const char* attributedStringForTextMarkerRange = "AXAttributedStringForTextMarkerRange";
inline constexpr const char* textMarkerRangeForUnorderedTextMarkers = "AXTextMarkerRangeForUnorderedTextMarkers";
inline constexpr const char* indexForTextMarker = "AXIndexForTextMarker";
inline constexpr const char* textMarkerForIndex = "AXTextMarkerForIndex";

// Notifications and their information keys.
inline constexpr const char* focusedUIElementChanged = "AXFocusedUIElementChanged";
inline constexpr const char* focusedWindowChanged = "AXFocusedWindowChanged";
inline constexpr const char* valueChanged = "AXValueChanged";
inline constexpr const char* selectedTextChanged = "AXSelectedTextChanged";
inline constexpr const char* textStateChangeType = "AXTextStateChangeType";
inline constexpr std::int64_t textStateChangeEdit = 1;
inline constexpr std::int64_t textStateChangeSelectionMove = 2;

// Attributed-text run attributes and the keys of the font dictionary.
inline constexpr const char* font = "AXFont";
inline constexpr const char* fontName = "AXFontName";
inline constexpr const char* fontFamily = "AXFontFamily";
inline constexpr const char* fontSize = "AXFontSize";
inline constexpr const char* fontBold = "AXFontBold";
inline constexpr const char* fontItalic = "AXFontItalic";
inline constexpr const char* foregroundColor = "AXForegroundColor";
inline constexpr const char* backgroundColor = "AXBackgroundColor";
inline constexpr const char* attachment = "AXAttachment";
inline constexpr const char* listMarker = "AXListMarker";
inline constexpr const char* misspelled = "AXMisspelled";
// Spelling marked while typing (an overlay, not content).
inline constexpr const char* markedMisspelled = "AXMarkedMisspelled";
inline constexpr const char* paragraphStyle = "AXParagraphStyle";
// Symbolic trait bits of a font object.
inline constexpr std::uint32_t fontTraitItalic = 1u << 0;
inline constexpr std::uint32_t fontTraitBold = 1u << 1;

// Roles and subroles.
inline constexpr const char* roleApplication = "AXApplication";
inline constexpr const char* roleSystemWide = "AXSystemWide";
inline constexpr const char* roleWindow = "AXWindow";
inline constexpr const char* roleTextField = "AXTextField";
inline constexpr const char* roleTextArea = "AXTextArea";
inline constexpr const char* roleSecureTextField = "AXSecureTextField";
inline constexpr const char* roleWebArea = "AXWebArea";
inline constexpr const char* roleGroup = "AXGroup";
inline constexpr const char* roleStaticText = "AXStaticText";
inline constexpr const char* roleButton = "AXButton";
inline constexpr const char* roleScrollArea = "AXScrollArea";
inline constexpr const char* roleImage = "AXImage";
inline constexpr const char* subroleStandardWindow = "AXStandardWindow";
} // namespace ax

// MARK: Values

// A text range in UTF-16 code units.
struct AXRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    std::int64_t end() const { return location + length; }
    bool operator==(const AXRange&) const = default;
};

struct AXPoint {
    double x = 0;
    double y = 0;
    bool operator==(const AXPoint&) const = default;
};

struct AXSize {
    double width = 0;
    double height = 0;
    bool operator==(const AXSize&) const = default;
};

// Components in 0...1; the alpha may be NaN as a host reports it.
struct AXColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const AXColor&) const = default;
};

// A font as an object, the way some hosts hand it over instead of the
// dictionary of AXFont keys.
struct AXFontObject {
    QString name;
    double pointSize = 0;
    std::uint32_t symbolicTraits = 0; // fontTrait... bits
    bool operator==(const AXFontObject&) const = default;
};

struct AXTextList {
    QString markerFormat;
    std::int64_t startingItemNumber = 1;
    bool operator==(const AXTextList&) const = default;
};

struct AXTextTab {
    std::int64_t alignment = 0;
    double location = 0;
    bool operator==(const AXTextTab&) const = default;
};

// A paragraph style object; alignment and direction are the platform's
// raw values.
struct AXParagraphStyle {
    std::int64_t alignment = 0;
    double headIndent = 0;
    double firstLineHeadIndent = 0;
    double tailIndent = 0;
    double lineSpacing = 0;
    double paragraphSpacing = 0;
    double paragraphSpacingBefore = 0;
    double minimumLineHeight = 0;
    double maximumLineHeight = 0;
    double lineHeightMultiple = 0;
    std::int64_t baseWritingDirection = 0;
    std::vector<AXTextList> textLists;
    std::vector<AXTextTab> tabStops;
    bool operator==(const AXParagraphStyle&) const = default;
};

// An opaque position in a host's document; only the host can interpret it.
struct AXTextMarker {
    QByteArray data;
    bool operator==(const AXTextMarker&) const = default;
};

struct AXTextMarkerRange {
    AXTextMarker start;
    AXTextMarker end;
    bool operator==(const AXTextMarkerRange&) const = default;
};

// A reference to a user-interface element of some process. Copies share one
// reference (and so its messaging time-out); equality is identity of the
// element, as two references copied separately from the host compare equal.
class AXElement {
public:
    struct Ref {
        std::uint64_t token = 0;
        std::int32_t pid = 0;
        std::atomic<std::int64_t> timeoutNs{0}; // 0: the global default
    };

    AXElement() = default;
    // For implementations of the service: `token` names the element to them.
    static AXElement make(std::uint64_t token, std::int32_t pid);

    bool isNull() const { return !m_ref; }
    explicit operator bool() const { return !isNull(); }
    std::uint64_t token() const { return m_ref ? m_ref->token : 0; }
    std::int32_t pidHint() const { return m_ref ? m_ref->pid : 0; }
    // Stable for the element's lifetime and equal for equal elements.
    std::uint64_t hash() const;
    std::optional<Duration> messagingTimeout() const;

    friend bool operator==(const AXElement& a, const AXElement& b) { return a.token() == b.token(); }

private:
    friend class Accessibility;
    std::shared_ptr<Ref> m_ref;
};

class AXValue;
struct AXDictionaryEntry;
struct AXTextRun;
using AXArray = std::vector<AXValue>;
using AXDictionary = std::vector<AXDictionaryEntry>;

// Text with attribute runs; the runs cover disjoint UTF-16 ranges in order.
struct AXAttributedString {
    QString string;
    std::vector<AXTextRun> runs;
    friend bool operator==(const AXAttributedString& a, const AXAttributedString& b);
};

// One value as the accessibility API hands it over. Booleans are kept apart
// from numbers: a caller that asks "is this a Boolean" gets the platform's
// answer, not a guess from 0 or 1.
class AXValue {
public:
    enum class Kind {
        none, string, boolean, integer, real, url, element, array, dictionary, range, point, size,
        textMarker, textMarkerRange, attributedString, data, color, fontObject, paragraphStyle
    };
    using Storage = std::variant<std::monostate, QString, bool, std::int64_t, double, QUrl, AXElement, AXArray,
                                 AXDictionary, AXRange, AXPoint, AXSize, AXTextMarker, AXTextMarkerRange,
                                 AXAttributedString, QByteArray, AXColor, AXFontObject, AXParagraphStyle>;

    AXValue() = default;
    // Defined below: the storage needs the entry and run types complete.
    AXValue(QString v);
    AXValue(const char* v);
    AXValue(bool v);
    AXValue(int v);
    AXValue(std::int64_t v);
    AXValue(double v);
    AXValue(QUrl v);
    AXValue(AXElement v);
    AXValue(AXArray v);
    AXValue(AXDictionary v);
    AXValue(AXRange v);
    AXValue(AXPoint v);
    AXValue(AXSize v);
    AXValue(AXTextMarker v);
    AXValue(AXTextMarkerRange v);
    AXValue(AXAttributedString v);
    AXValue(QByteArray v);
    AXValue(AXColor v);
    AXValue(AXFontObject v);
    AXValue(AXParagraphStyle v);

    Kind kind() const { return static_cast<Kind>(m_storage.index()); }
    bool isNone() const { return kind() == Kind::none; }
    // A number in the platform's sense: integers and reals, never Booleans.
    bool isNumber() const { return kind() == Kind::integer || kind() == Kind::real; }

    template <typename T>
    const T* get() const { return std::get_if<T>(&m_storage); }
    std::optional<QString> toString() const;
    std::optional<std::int64_t> toInteger() const; // integers, and reals without a fraction
    std::optional<double> toDouble() const;        // numbers only
    std::optional<bool> toBool() const;            // Booleans only
    std::optional<AXElement> toElement() const;
    std::optional<AXRange> toRange() const;
    // Dictionary lookup; none when this is not a dictionary or lacks the key.
    const AXValue* find(const QString& key) const;

    const Storage& storage() const { return m_storage; }
    friend bool operator==(const AXValue& a, const AXValue& b);

private:
    Storage m_storage;
};

struct AXDictionaryEntry {
    QString key;
    AXValue value;
    bool operator==(const AXDictionaryEntry&) const = default;
};

struct AXTextRun {
    AXRange range;
    AXDictionary attributes;
    bool operator==(const AXTextRun&) const = default;
};

inline AXValue::AXValue(QString v) : m_storage(std::move(v)) {}
inline AXValue::AXValue(const char* v) : m_storage(QString::fromUtf8(v)) {}
inline AXValue::AXValue(bool v) : m_storage(v) {}
inline AXValue::AXValue(int v) : m_storage(std::int64_t(v)) {}
inline AXValue::AXValue(std::int64_t v) : m_storage(v) {}
inline AXValue::AXValue(double v) : m_storage(v) {}
inline AXValue::AXValue(QUrl v) : m_storage(std::move(v)) {}
inline AXValue::AXValue(AXElement v) : m_storage(std::move(v)) {}
inline AXValue::AXValue(AXArray v) : m_storage(std::move(v)) {}
inline AXValue::AXValue(AXDictionary v) : m_storage(std::move(v)) {}
inline AXValue::AXValue(AXRange v) : m_storage(v) {}
inline AXValue::AXValue(AXPoint v) : m_storage(v) {}
inline AXValue::AXValue(AXSize v) : m_storage(v) {}
inline AXValue::AXValue(AXTextMarker v) : m_storage(std::move(v)) {}
inline AXValue::AXValue(AXTextMarkerRange v) : m_storage(std::move(v)) {}
inline AXValue::AXValue(AXAttributedString v) : m_storage(std::move(v)) {}
inline AXValue::AXValue(QByteArray v) : m_storage(std::move(v)) {}
inline AXValue::AXValue(AXColor v) : m_storage(v) {}
inline AXValue::AXValue(AXFontObject v) : m_storage(std::move(v)) {}
inline AXValue::AXValue(AXParagraphStyle v) : m_storage(std::move(v)) {}

// A value or the platform's error for it.
template <typename T>
struct AXResult {
    AXError error = AXError::success;
    T value{};
    bool ok() const { return error == AXError::success; }
    static AXResult failure(AXError e) { return AXResult{e, T{}}; }
};

// MARK: Observers

// Delivered on the main thread, as the platform delivers on the run loop the
// observer was added to.
using AXObserverCallback =
    std::function<void(const AXElement& element, const QString& notification, const AXDictionary& info)>;

class AXObserver {
public:
    virtual ~AXObserver() = default;
    virtual std::int32_t pid() const = 0;
    // A second registration of the same pair answers notificationAlreadyRegistered;
    // callers count that as success.
    virtual AXError addNotification(const AXElement& element, const QString& notification) = 0;
    virtual AXError removeNotification(const AXElement& element, const QString& notification) = 0;
};

// MARK: Service

class Accessibility {
public:
    virtual ~Accessibility() = default;

    virtual AXElement systemWideElement() = 0;
    virtual AXElement applicationElement(std::int32_t pid) = 0;
    virtual AXResult<std::int32_t> pid(const AXElement& element) = 0;

    // Bounds every call on this reference; zero restores the default. On the
    // system-wide element it sets the default for all references.
    virtual AXError setMessagingTimeout(const AXElement& element, Duration timeout) = 0;

    virtual AXResult<AXValue> copyAttributeValue(const AXElement& element, const QString& attribute) = 0;
    // One round trip; each attribute carries its own error. With stopOnError
    // the first failing attribute fails the whole call.
    virtual AXResult<std::vector<AXResult<AXValue>>> copyMultipleAttributeValues(const AXElement& element,
                                                                                 const QStringList& attributes,
                                                                                 bool stopOnError = false) = 0;
    virtual AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element, const QString& attribute,
                                                              const AXValue& parameter) = 0;
    virtual AXResult<bool> isAttributeSettable(const AXElement& element, const QString& attribute) = 0;
    virtual AXError setAttributeValue(const AXElement& element, const QString& attribute, const AXValue& value) = 0;

    virtual AXResult<std::shared_ptr<AXObserver>> createObserver(std::int32_t pid, AXObserverCallback callback) = 0;

    // The system's trust answer for this process; with `prompt` the system
    // may ask the user (and still answers with the current state).
    virtual bool isProcessTrusted(bool prompt = false) = 0;

protected:
    static const std::shared_ptr<AXElement::Ref>& refOf(const AXElement& element) { return element.m_ref; }
};

} // namespace vesk::platform
