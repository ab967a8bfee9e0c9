#include "VeskKit/Telemetry/EditPasteFallbackJSONLSink.h"
#include "VeskKit/Telemetry/EditPasteFallbackTelemetry.h"

#include "VeskKit/Core/Files.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace vesk;
using Reason = EditPasteFallbackReason;
using Surface = EditPasteFallbackRecoverySurface;

namespace {

int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 0777);
}

EditPasteFallbackTelemetry fullRecord() {
    EditPasteFallbackTelemetry::Extras extras;
    extras.replacementMode = EditPasteReplacementMode::wholeFieldRich;
    extras.targetKind = EditTargetKind::lastVeskPaste;
    extras.verificationStatus = "readback_mismatch";
    extras.proofTier = PasteProofTier::weak;
    extras.transactionOutcome = PasteTransactionOutcome::postedUnverified;
    extras.surfaceBundle = SurfaceBundle::richChat;
    extras.detail = "route=a/b";
    extras.sourceTextLength = 12;
    extras.resultTextLength = 40;
    HostFieldSignature field;
    field.appBundleID = "com.example.chat";
    field.appName = " Chat ";
    field.role = "AXTextArea";
    return EditPasteFallbackTelemetry::make(Reason::pasteMismatch, Surface::orbClipboard, field, extras);
}

} // namespace

TEST(EditPasteFallbackTelemetry, BlankTextsAreAbsentAndOthersKeptAsGiven) {
    const auto record = fullRecord();
    EXPECT_EQ(record.appName, " Chat ");
    EXPECT_EQ(record.fieldSubrole, std::nullopt);
    EXPECT_EQ(record.fieldRole, "AXTextArea");

    const auto blank = EditPasteFallbackTelemetry::make(Reason::secureInput, Surface::none, QString("  "),
                                                        QString("   \n"), QString("\u2028\t"), QString(""), {});
    EXPECT_FALSE(blank.appBundleID || blank.appName || blank.fieldRole || blank.fieldSubrole);

    EditPasteFallbackTelemetry::Extras extras;
    extras.detail = "kept";
    const auto noField = EditPasteFallbackTelemetry::make(Reason::dictationNoTarget, Surface::orbText,
                                                          std::optional<HostFieldSignature>(), extras);
    EXPECT_FALSE(noField.appBundleID || noField.appName || noField.fieldRole || noField.fieldSubrole);
    EXPECT_EQ(noField.detail, "kept");
}

TEST(EditPasteFallbackTelemetry, JsonFormRoundTrips) {
    const auto minimal = EditPasteFallbackTelemetry::make(Reason::formulaGuard, Surface::manualCopy, std::nullopt,
                                                          std::nullopt, std::nullopt, std::nullopt, {});
    EXPECT_EQ(encodeJson(minimal.toJson()), R"({"reason":"formula_guard","recovery_surface":"manual_copy"})");

    const auto record = fullRecord();
    EXPECT_EQ(EditPasteFallbackTelemetry::fromJson(record.toJson()), record);
    auto withNulls = minimal.toJson();
    withNulls["app_name"] = nullptr;
    withNulls["proof_tier"] = nullptr;
    EXPECT_EQ(EditPasteFallbackTelemetry::fromJson(withNulls), minimal);

    auto unknown = minimal.toJson();
    unknown["surface_bundle"] = "hologram";
    EXPECT_THROW(EditPasteFallbackTelemetry::fromJson(unknown), JsonDecodeError);
    EXPECT_THROW(EditPasteFallbackTelemetry::fromJson(nlohmann::json{{"reason", "formula_guard"}}), JsonDecodeError);
}

TEST(EditPasteFallbackJSONLSink, AppendsSortedUnescapedLinesToAPrivateFile) {
    PrivateTemporaryDirectory dir;
    const QString path = dir.path() + "/logs/./nested/fallback.jsonl";
    EditPasteFallbackJSONLSink sink(path);
    EXPECT_EQ(sink.path(), dir.path() + "/logs/nested/fallback.jsonl");
    const auto record = fullRecord();
    sink.append(record);
    sink.append(record);

    QFile file(sink.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    const QList<QByteArray> lines = content.split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the empty piece after the last line feed
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_TRUE(lines[0].contains(R"("detail":"route=a/b")"));
    EXPECT_TRUE(lines[0].startsWith(R"({"app_bundle_id":"com.example.chat","app_name":" Chat ",)"));
    EXPECT_EQ(EditPasteFallbackTelemetry::fromJson(decodeJson(lines[0])), record);
    EXPECT_EQ(modeOf(sink.path()), 0600);

    // A file that was made wider is narrowed by the next append.
    ::chmod(QFile::encodeName(sink.path()).constData(), 0644);
    sink.append(record);
    EXPECT_EQ(modeOf(sink.path()), 0600);
}

TEST(EditPasteFallbackJSONLSink, ConcurrentAppendsNeverInterleave) {
    PrivateTemporaryDirectory dir;
    EditPasteFallbackJSONLSink sink(dir.filePath("fallback.jsonl"));
    const auto record = fullRecord();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) sink.append(record);
        });
    for (auto& thread : threads) thread.join();
    const auto read = JsonLinesFile(sink.path()).readAll();
    EXPECT_EQ(read.values.size(), 200u);
    EXPECT_EQ(read.skippedLines, 0);
}

TEST(EditPasteFallbackJSONLSink, UnwritableLocationThrows) {
    PrivateTemporaryDirectory dir;
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EditPasteFallbackJSONLSink sink(dir.filePath("file") + "/below/fallback.jsonl");
    EXPECT_THROW(sink.append(fullRecord()), FileError);
}
