#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Sqlite.h"

#include <benchmark/benchmark.h>

// The write pattern of a store flush: one transaction, one prepared insert.
static void BM_SqliteInsert1000InTransaction(benchmark::State& state) {
    vesk::PrivateTemporaryDirectory dir(QStringLiteral("vesk-bench"));
    auto db = vesk::SqliteDatabase::open(dir.filePath(QStringLiteral("bench.sqlite")));
    db.exec(QStringLiteral("CREATE TABLE takes (id INTEGER PRIMARY KEY, text TEXT NOT NULL, n INTEGER, audio BLOB)"));
    const QString text = QStringLiteral("dictated text of a typical take, long enough to matter");
    const QByteArray audio(256, '\x7f');
    for (auto _ : state) {
        vesk::SqliteTransaction tx(db);
        auto insert = db.prepare(QStringLiteral("INSERT INTO takes (text, n, audio) VALUES (?, ?, ?)"));
        for (int i = 0; i < 1000; ++i) {
            insert.bind(1, text).bind(2, i).bind(3, audio);
            insert.run();
            insert.reset();
        }
        tx.commit();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SqliteInsert1000InTransaction)->Unit(benchmark::kMillisecond);
