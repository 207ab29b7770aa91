#include "boxfixture.h"
#include "core/uid.h"
#include "gui/record/lineview.h"
#include "gui/record/recordswindow.h"
#include "gui/tagops/blockpanel.h"
#include "gui/ui/recordstatus.h"
#include "gui/uid/autopanel.h"
#include "gui/uid/autowriter.h"
#include "gui/widgets/maskedfield.h"
#include "station/record/productionrecord.h"
#include "station/record/recorder.h"
#include "station/record/recordschema.h"
#include "station/record/recordspool.h"
#include "station/record/recordthread.h"
#include "stationprocess.h"
#include "testmain.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTableView>
#include <csignal>

namespace {

QByteArray checksum(const QString &file)
{
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Runs SQL on a file outside the tool, as another program (or an older tool) would.
bool prepareFile(const QString &file, const QStringList &statements)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "prepare");
        db.setDatabaseName(file);
        ok = db.open();
        for (const QString &sql : statements) {
            QSqlQuery q(db);
            if (!q.exec(sql)) {
                qWarning() << sql << q.lastError().text();
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("prepare"));
    return ok;
}

QList<QStringList> rows(ProductionRecord &record, const QString &sql)
{
    QList<QStringList> out;
    QSqlQuery q(record.database());
    if (!q.exec(sql))
        qWarning() << sql << q.lastError().text();
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << q.value(i).toString();
        out << row;
    }
    return out;
}

} // namespace

// The production record: its file, what a batch leaves in it, the duplicate guard, and a
// record shared or cut off.
class TestRecord : public QObject {
    Q_OBJECT
private slots:
    void csvFieldQuoting_data();
    void csvFieldQuoting();
    void olderFileIsMigratedForward();
    void filesThatAreNotOursAreLeftUntouched_data();
    void filesThatAreNotOursAreLeftUntouched();
    void batchOnTheBoxIsRecordedAndGuarded();
    void killedStationLosesNoFinishedTag();
    void killedBetweenUidWriteAndAnswerNeverRepeatsTheUid_data();
    void killedBetweenUidWriteAndAnswerNeverRepeatsTheUid();
    void reservationsBelongToABatchAndOneTagId();
    void exportIsWholeOrNothingAndFindsWholeUids();
    void closedWriterTellsNothingMore();
    void twoStationsRecordIntoOneFile();
    void toolsStartingAtOnceKeepOneStationKey_data();
    void toolsStartingAtOnceKeepOneStationKey();
    void unwritableFolderStopsTheLoopUntilRunWithoutRecord();
    void fullFileOrHeldLockSpoolsAndComesBack_data();
    void fullFileOrHeldLockSpoolsAndComesBack();
    void refusedStatementIsSetAsideAndHoldsUpNothing();
    void recordLocationFromOptionSettingsOrDefault();
    void recordedIdIsFoundInEitherSpelling();
    void lineViewShowsWhatTheRecordHolds();
};

void TestRecord::csvFieldQuoting_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "0000001000"
                           << "0000001000";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("lineBreak") << "one\r\ntwo"
                               << "\"one\r\ntwo\"";
    QTest::newRow("empty") << ""
                           << "";
}

void TestRecord::csvFieldQuoting()
{
    QFETCH(QString, field);
    QTEST(csvField(field), "quoted");
}

void TestRecord::olderFileIsMigratedForward()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("old.sqlite"));
    QVERIFY(prepareFile(
        file,
        {"CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
         "CREATE TABLE batch (id INTEGER PRIMARY KEY, started TEXT NOT NULL, stopped TEXT, "
         "station TEXT NOT NULL, port TEXT, options TEXT, blocks TEXT, first_uid TEXT, step TEXT, "
         "base TEXT, manual INTEGER NOT NULL DEFAULT 0)",
         "CREATE TABLE tag (id INTEGER PRIMARY KEY, batch_id INTEGER NOT NULL, started TEXT NOT "
         "NULL, ended TEXT, uid_asked TEXT, uid_read TEXT, uid_confirmed INTEGER NOT NULL DEFAULT "
         "0, base TEXT, writes TEXT, password_written INTEGER NOT NULL DEFAULT 0, "
         "password_fingerprint TEXT, locked INTEGER NOT NULL DEFAULT 0, retries INTEGER NOT NULL "
         "DEFAULT 0, result TEXT NOT NULL, detail TEXT)",
         "INSERT INTO batch (id, started, station) VALUES (7, '2026-01-01T00:00:00Z', 'old')",
         "INSERT INTO tag (batch_id, started, uid_asked, uid_read, uid_confirmed, result) VALUES "
         "(7, '2026-01-01T00:00:01Z', '0000000042', '0000000042', 1, 'complete')",
         "PRAGMA user_version = 1"}));
    ProductionRecord record(file);
    QVERIFY2(record.isWritable(), qPrintable(record.problem()));
    QCOMPARE(rows(record, "PRAGMA user_version"),
             QList<QStringList>{{QString::number(RecordSchema::kVersion)}});
    QCOMPARE(rows(record, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name "
                          "LIKE 'tag_%'"),
             QList<QStringList>{{"5"}});
    // The old tag, written before reservations existed, still stops a second writing.
    ProductionRecord::Batch here;
    here.station = QStringLiteral("old");
    const auto old = record.reserve(QStringLiteral("0000000042"), false, here, {});
    QCOMPARE(old.kind, ProductionRecord::Reservation::Kind::Written);
    QCOMPARE(old.where.batch, 7);
    const auto fresh = record.reserve(QStringLiteral("0000000043"), false, here, {});
    QVERIFY2(fresh.kind == ProductionRecord::Reservation::Kind::Reserved,
             qPrintable(record.problem()));
    // Reserved and never completed: listed as such, and still not given to another station.
    RecordsWindow window(record.path());
    QTRY_COMPARE(window.reservationModel()->rowCount(), 1);
    QCOMPARE(window.reservationModel()->index(0, 0).data().toString(),
             QStringLiteral("0000000043"));
    here.station = QStringLiteral("another");
    here.stationKey = QStringLiteral("another");
    QCOMPARE(record.reserve(QStringLiteral("0000000043"), false, here, {}).kind,
             ProductionRecord::Reservation::Kind::HeldElsewhere);
}

void TestRecord::filesThatAreNotOursAreLeftUntouched_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("problem");
    QTest::newRow("newerVersion") << QStringList{"CREATE TABLE batch (id INTEGER PRIMARY KEY)",
                                                 "PRAGMA user_version = 99"}
                                  << QByteArray() << true << "written by a newer version";
    QTest::newRow("foreignDatabase")
        << QStringList{"CREATE TABLE invoices (id INTEGER PRIMARY KEY)"} << QByteArray() << false
        << "is not a production record (it holds other tables)";
    QTest::newRow("foreignDatabaseOfOurVersion")
        << QStringList{"CREATE TABLE invoices (id INTEGER PRIMARY KEY)", "PRAGMA user_version = 3"}
        << QByteArray() << false << "is not a production record (it holds other tables)";
    QTest::newRow("notADatabase") << QStringList{} << QByteArray("tag,uid\n1,2\n") << false
                                  << "is not a production record";
}

void TestRecord::filesThatAreNotOursAreLeftUntouched()
{
    QFETCH(QStringList, statements);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("other.sqlite"));
    if (!statements.isEmpty())
        QVERIFY(prepareFile(file, statements));
    if (!bytes.isEmpty()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QByteArray before = checksum(file);
    {
        ProductionRecord record(file);
        QVERIFY(!record.isWritable());
        QTEST(record.isOpen(), "readable");
        QFETCH(QString, problem);
        QVERIFY2(record.problem().contains(problem), qPrintable(record.problem()));
        QVERIFY(!record.beginBatch({}));
    }
    QCOMPARE(checksum(file), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"other.sqlite"});
}

// A batch written on the virtual box, found tag by tag; a second run from the same set UID
// stops before writing a UID that is already on a tag, unless stepping is off.
void TestRecord::batchOnTheBoxIsRecordedAndGuarded()
{
    BoxedWindow run;
    QVERIFY(run.begin());
    MainWindow &w = *run.w;
    run.stepUidsFrom(QStringLiteral("0000002000"));
    AutoPanel &a = w.autoPanel();
    // A start and a stop with no tag between leave no batch behind (one batch is counted).
    a.autoButton()->click();
    a.autoButton()->click();
    a.writeBlocksBox()->click();
    w.blocks().blockOption(4)->setChecked(false);
    w.blocks().blockOption(5)->setChecked(false);
    w.blocks().blockOption(6)->setChecked(false);
    w.blocks().setBlock(3, QStringLiteral("3333AAAA"));
    w.blocks().setBlock(7, QStringLiteral("5EC12E7A"));
    a.writePasswordBox()->click();
    QTemporaryDir captures;
    QString error;
    QVERIFY2(w.keepTraffic(captures.filePath("traffic.log"), &error), qPrintable(error));
    a.autoButton()->click();
    run.box.setConveyor(true, 30);
    QTRY_VERIFY_WITH_TIMEOUT(run.box.departed().size() >= 3, 30000);
    a.autoButton()->click();
    run.box.setConveyor(false, 30);

    ProductionRecord record(ProductionRecord::configuredPath());
    // The record is written once the loop's commands have left.
    QTRY_COMPARE(rows(record, "SELECT count(*) FROM batch WHERE stopped IS NOT NULL"),
                 QList<QStringList>{{"1"}});
    const auto batch = rows(record, "SELECT options, blocks, first_uid, step, base, station, "
                                    "port, stopped IS NOT NULL, operator FROM batch");
    QCOMPARE(batch.size(), 1);
    QVERIFY(batch[0][0].contains(QStringLiteral("Auto inc (UID+)")));
    QCOMPARE(batch[0][1], QStringLiteral("3=3333AAAA 7=(password)"));
    QCOMPARE(batch[0].mid(2, 3), (QStringList{"0000002000", "0000000001", "HEX"}));
    QVERIFY(batch[0][6].endsWith(QStringLiteral("COM1")));
    QCOMPARE(batch[0][7], QStringLiteral("1"));
    // Nobody named: the login ran it.
    QCOMPARE(batch[0][8], RecordIdentity::userName());
    QVERIFY(!batch[0][8].isEmpty());
    const auto tags = rows(record, "SELECT uid_asked, uid_read, result, writes, password_written, "
                                   "password_fingerprint FROM tag ORDER BY id LIMIT 3");
    for (int i = 0; i < 3; ++i) {
        const QString uid = QStringLiteral("00000020%1").arg(i, 2, 10, QLatin1Char('0'));
        QCOMPARE(tags[i].mid(0, 3), (QStringList{uid, uid, "complete"}));
        QCOMPARE(tags[i][3], QStringLiteral("3:3333AAAA=3333AAAA 7:(password)=ok"));
        QCOMPARE(tags[i][4], QStringLiteral("1"));
        QCOMPARE(tags[i][5].size(), 8);
    }
    QVERIFY(!rows(record, "SELECT group_concat(writes) || group_concat(password_fingerprint) "
                          "|| (SELECT group_concat(lines) FROM traffic) FROM tag")[0][0]
                 .contains(QStringLiteral("5EC12E7A")));
    // Each tag's traffic is kept with it.
    QCOMPARE(rows(record, "SELECT count(DISTINCT x.tag_uuid) = count(DISTINCT t.uuid) FROM tag t "
                          "LEFT JOIN traffic x ON x.tag_uuid = t.uuid"),
             QList<QStringList>{{"1"}});
    // One password, one fingerprint; its key stays on the station, out of the record.
    QCOMPARE(tags[0][5], tags[1][5]);
    const QString key = QString::fromLatin1(RecordIdentity::fingerprintKey().toHex());
    QCOMPARE(key.size(), 64);
    QVERIFY(!rows(record, "SELECT group_concat(value) FROM meta")[0][0].contains(key));
    QVERIFY(w.recordStatus().summaryLabel()->text().startsWith(QStringLiteral("Batch: ")));
    // Three tags, each complete at the first try.
    QTRY_VERIFY2(w.recordStatus().lineStrip()->text().endsWith(QStringLiteral("first pass 100 %")),
                 qPrintable(w.recordStatus().lineStrip()->text()));

    RecordsWindow *records = w.showRecords();
    QTRY_COMPARE(records->tagModel()->rowCount(), 3);
    // Read as a person reads it: the tags get the room, local times to the second, the port
    // by its number.
    QTableView *tagView = records->tagView();
    QTRY_VERIFY(tagView->viewport()->height()
                >= 10 * tagView->verticalHeader()->defaultSectionSize());
    QVERIFY(!records->reservedPane()->isVisibleTo(records));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                .match(tagView->model()->index(0, 4).data().toString())
                .hasMatch());
    QCOMPARE(tagView->model()->index(0, 3).data().toString(), QStringLiteral("01"));
    QCOMPARE(tagView->model()->index(0, 3).data(Qt::ToolTipRole).toString(), run.box.portPath());
    QVERIFY(!records->trafficButton()->isEnabled());
    tagView->selectRow(1);
    QTRY_VERIFY(records->trafficButton()->isEnabled());
    const QStringList traffic = records->trafficOf(1).split(u'\n');
    QVERIFY2(traffic.contains(QRegularExpression(QStringLiteral(" +\\d+\\.\\d{3}  Send: "
                                                                "WUX0000002001"))),
             qPrintable(traffic.join(u'\n')));
    QVERIFY2(traffic.contains(QRegularExpression(QStringLiteral(".*Send: WB7\\*{8}"))),
             qPrintable(traffic.join(u'\n')));
    records->uidField()->setText(QStringLiteral("2001"));
    QTRY_COMPARE(records->tagModel()->rowCount(), 1);
    QTemporaryDir out;
    records->exportTo(out.filePath("one.csv"));
    QTRY_VERIFY2(records->statusLabel()->text().startsWith(QStringLiteral("Exported 1 tag to ")),
                 qPrintable(records->statusLabel()->text()));
    QFile csv(out.filePath("one.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QVERIFY(lines[0].startsWith("Tag,Batch,Station"));
    QVERIFY(lines[1].contains(",0000002001,0000002001,"));
    records->close();
    QProcess tool;
    tool.start(QStringLiteral(KESTREL_TOOL_PATH), {"--record", record.path(), "--export-records",
                                                   out.filePath("all.csv"), "--batch", "1"});
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 0);
    QFile all(out.filePath("all.csv"));
    QVERIFY(all.open(QIODevice::ReadOnly));
    QCOMPARE(all.readAll().count("\r\n"), 4);

    // The same set UID again: the loop writes nothing and says where the UID went. The field
    // is emptied first, one report at a time: two without a quiet line are read as one, and
    // a confirmed UID holds the "Not configration" start until a tag leaves.
    const auto quiet = [&] {
        return QTest::qWaitFor([&] {
            return run.box.idle() && !w.link().Tr1().isActive() && w.link().replyBuffer().isEmpty();
        });
    };
    QVERIFY(quiet());
    if (run.box.engine().hasTag()) {
        run.box.remove();
        QTRY_COMPARE(w.status().card(), QStringLiteral("Card is out of range."));
    }
    QVERIFY(quiet());
    run.box.present(T5557::blankTag());
    QTRY_COMPARE(w.status().card(), QStringLiteral("Ready - Not Config"));
    QVERIFY(quiet());
    run.box.remove();
    QTRY_COMPARE(w.status().card(), QStringLiteral("Card is out of range."));
    QVERIFY(quiet());
    a.setUidField()->setText(QStringLiteral("0000002001"));
    a.autoButton()->click();
    QVERIFY(loop(w).AutoWriteRunning);
    run.box.present(T5557::blankTag());
    QTRY_COMPARE_WITH_TIMEOUT(run.dialogs.boxes.size(), 1, 5000);
    QCOMPARE(run.dialogs.boxes[0].title, QStringLiteral("UID already written"));
    QVERIFY(run.dialogs.boxes[0].text.contains(QStringLiteral("UID 0000002001")));
    QVERIFY(run.dialogs.boxes[0].text.contains(QStringLiteral("in batch 1")));
    QVERIFY(!loop(w).AutoWriteRunning);
    QCOMPARE(a.autoButton()->text(), QStringLiteral("Auto Wite"));
    QVERIFY(!run.box.engine().tag().id().has_value());

    // Or, when the operator chooses so, it goes on after the UIDs the record holds.
    run.dialogs.choose = true;
    a.autoButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(run.box.engine().tag().id(), std::optional<quint64>(0x2003), 10000);
    QCOMPARE(run.dialogs.boxes.size(), 2);
    QCOMPARE(run.dialogs.boxes[1].kind, QStringLiteral("warning: Continue after recorded UIDs"));
    QVERIFY(w.log().text().contains(QStringLiteral(
        "continuing at UID 0000002003: 2 UIDs from 0000002001 written or in doubt")));
    run.dialogs.choose = false;
    QVERIFY(quiet());
    a.autoButton()->click();
    a.setUidField()->setText(QStringLiteral("0000002001"));

    // Without stepping the same UID on every tag is what the operator asked for.
    a.autoIncBox()->click();
    a.autoButton()->click();
    QVERIFY(quiet());
    run.box.remove();
    QTRY_COMPARE(w.status().card(), QStringLiteral("Card is out of range."));
    QVERIFY(quiet());
    run.box.present(T5557::blankTag());
    QTRY_COMPARE_WITH_TIMEOUT(run.box.engine().tag().id(), std::optional<quint64>(0x2001), 10000);
    QCOMPARE(run.dialogs.boxes.size(), 2);

    // A finished tag that comes back is moved on by the buzzer, not written again.
    QVERIFY(quiet());
    run.box.remove();
    QTRY_COMPARE(w.status().card(), QStringLiteral("Card is out of range."));
    QVERIFY(quiet());
    const int buzzes = run.box.engine().buzzes;
    run.box.present(run.box.departed()[0]);
    QTRY_COMPARE(w.status().message(), QStringLiteral("Tag already written: UID 0000002000"));
    QTRY_COMPARE(run.box.engine().buzzes, buzzes + 1);
    QVERIFY(w.log().text().contains(QStringLiteral("UID 0000002000 is on this tag already")));
    QCOMPARE(run.box.engine().tag().id(), std::optional<quint64>(0x2000));
}

// One tag ID written in decimal is found when asked for in hexadecimal, and the other way.
void TestRecord::recordedIdIsFoundInEitherSpelling()
{
    QTemporaryDir dir;
    ProductionRecord record(dir.filePath(QStringLiteral("r.sqlite")));
    ProductionRecord::Batch b;
    b.station = QStringLiteral("test");
    const std::optional<QString> batch = record.beginBatch(b);
    QVERIFY(batch);
    AutoLoop::TagOutcome t;
    t.uidAsked = t.uidRead = QStringLiteral("0000000256");
    t.uidConfirmed = true;
    t.hexBase = false;
    QVERIFY(record.endTag(RecordIdentity::newKey(), *batch, t));
    QVERIFY(record.findWritten(QStringLiteral("0000000100"), true));
    QVERIFY(record.findWritten(QStringLiteral("0000000256"), false));
    QVERIFY(!record.findWritten(QStringLiteral("0000000256"), true));
    QVERIFY(!record.findWritten(QStringLiteral("not an id"), true));

    // Rewritten with another UID, the old one is no longer on a tag.
    AutoLoop::TagOutcome again = t;
    again.hexBase = true;
    again.uidReplaced = QStringLiteral("0000000100");
    again.uidAsked = again.uidRead = QStringLiteral("0000000200");
    QVERIFY(record.endTag(RecordIdentity::newKey(), *batch, again));
    QVERIFY(!record.findWritten(QStringLiteral("0000000100"), true));
    QVERIFY(record.findWritten(QStringLiteral("0000000200"), true));
    QVERIFY(rows(record, "SELECT detail FROM tag WHERE uid_read = '0000000256'")[0][0].startsWith(
        QStringLiteral("UID left this tag: rewritten as 0000000200")));
}

// Killed in the middle of a tag: the tags before it are in the record, and the next start
// A UID is held by its tag ID, for a batch of one station (key and port): a later batch of
// that station takes over what was only reserved ahead, never what was marked for writing.
void TestRecord::reservationsBelongToABatchAndOneTagId()
{
    using Kind = ProductionRecord::Reservation::Kind;
    QTemporaryDir dir;
    ProductionRecord record(dir.filePath(QStringLiteral("r.sqlite")));
    ProductionRecord::Batch a;
    a.station = QStringLiteral("clone");
    a.stationKey = QStringLiteral("key-a");
    a.port = QStringLiteral("/dev/ttyUSB0");
    ProductionRecord::Batch b = a;
    b.stationKey = QStringLiteral("key-b");
    for (const char *uid : {"0000000100", "0000000101", "0000000102"})
        QCOMPARE(record.reserve(QString::fromLatin1(uid), true, a, "a1").kind, Kind::Reserved);
    QVERIFY(record.arm(QStringLiteral("0000000100"), "a1"));
    // The same host name on a cloned PC is another station.
    QCOMPARE(record.reserve(QStringLiteral("0000000101"), true, b, "b1").kind, Kind::HeldElsewhere);
    // 0x100 in decimal is the same tag ID.
    QCOMPARE(record.reserve(QStringLiteral("0000000256"), false, b, "b1").kind,
             Kind::HeldElsewhere);
    QCOMPARE(record.reserve(QStringLiteral("0000000100"), true, a, "a2").kind, Kind::InDoubt);
    QCOMPARE(record.reserve(QStringLiteral("0000000101"), true, a, "a2").kind, Kind::Reserved);
    QVERIFY(record.releaseUnused("a2", {"0000000101"}));
    QCOMPARE(record.reserve(QStringLiteral("0000000101"), true, b, "b1").kind, Kind::Reserved);

    // Where a run goes on: past what is in doubt or held by another station, at what this one
    // only reserved ahead; the UIDs in doubt named.
    const auto step = [](const QString &uid) {
        return Uid::StepSetUid(uid, 1);
    };
    const RecordGuard::Unused forA
        = record.firstUnused(QStringLiteral("0000000100"), step, true, a, 100);
    QCOMPARE(forA.uid, QStringLiteral("0000000102"));
    QCOMPARE(forA.passed, 2);
    QCOMPARE(forA.inDoubt, QStringList{"0000000100"});
    QCOMPARE(Recorder::carryingOn(QStringLiteral("0000000100"), forA),
             QStringLiteral("continuing at UID 0000000102: 2 UIDs from 0000000100 written or in "
                            "doubt (in doubt: 0000000100)"));
    QCOMPARE(record.firstUnused(QStringLiteral("0000000100"), step, true, b, 100).uid,
             QStringLiteral("0000000101"));
    const RecordGuard::Unused none
        = record.firstUnused(QStringLiteral("0000000100"), step, true, a, 1);
    QVERIFY(none.uid.isEmpty() && none.why.contains(QStringLiteral("are used")));
}

// A cancelled export leaves no file; a whole UID is found on the indexes, part of one by
// searching.
void TestRecord::exportIsWholeOrNothingAndFindsWholeUids()
{
    QTemporaryDir dir;
    ProductionRecord record(dir.filePath(QStringLiteral("r.sqlite")));
    ProductionRecord::Batch here;
    here.station = QStringLiteral("a");
    QVERIFY(record.beginBatch(here));
    QSqlQuery fill(record.database());
    QVERIFY(fill.exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO tag (batch_id, started, uid_asked, uid_read, uid_confirmed, base, result) "
        "SELECT (SELECT id FROM batch), '2026', printf('%010d', i), printf('%010d', i), 1, "
        "'DEC', 'complete' FROM n")));
    ProductionRecord::Filter f;
    f.uidText = QStringLiteral("0000001234");
    QCOMPARE(record.countTags(f), 1);
    f.uidText = QStringLiteral("000000123");
    QCOMPARE(record.countTags(f), 11);
    const QString file = dir.filePath(QStringLiteral("all.csv"));
    QString error;
    qint64 told = 0;
    QVERIFY(!record.exportCsv(file, {}, &error, [&told](qint64 rows) {
        told = rows;
        return false;
    }));
    QVERIFY(told > 0 && told < 10000);
    QVERIFY(error.contains(QStringLiteral("cancelled")));
    QVERIFY(!QFile::exists(file));
    const QString detail = QStringLiteral("a,b \"c\"\nd");
    QSqlQuery odd(record.database());
    odd.prepare(QStringLiteral("UPDATE tag SET detail = ? WHERE id = 1"));
    odd.addBindValue(detail);
    QVERIFY(odd.exec());
    QVERIFY(record.exportCsv(file, {}, &error, [](qint64) { return true; }));
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray all = csv.readAll();
    QCOMPARE(all.count("\r\n"), 10001);
    // Quoted as one field is quoted.
    QVERIFY(all.contains(",complete," + csvField(detail).toUtf8() + ","));
}

// Reports and answers still on their way when the writer closes (a box shown at closing runs
// the event loop) reach nobody.
void TestRecord::closedWriterTellsNothingMore()
{
    QTemporaryDir dir;
    RecordThread writer(dir.filePath(QStringLiteral("r.sqlite")));
    int told = 0;
    connect(&writer, &RecordThread::stateChanged, this, [&told] { ++told; });
    writer.ask<bool>([](ProductionRecord &) { return true; }, [&told](bool) { ++told; });
    writer.close();
    QTest::qWait(50);
    QCOMPARE(told, 0);
}

// Killed after a UID write left and before its answer: that UID may be on a tag, so no later
// batch writes it until a supervisor has released it, with who and when.
// Killed, or stopped by a signal (which closes the window as the operator would), while a
// UID write waits for its answer: that UID is never written again by the next batch.
void TestRecord::killedBetweenUidWriteAndAnswerNeverRepeatsTheUid_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("taggedAs");
    QTest::newRow("SIGKILL") << int(SIGKILL) << "interrupted";
    QTest::newRow("SIGTERM") << int(SIGTERM) << "stopped";
    QTest::newRow("SIGINT") << int(SIGINT) << "stopped";
}

void TestRecord::killedBetweenUidWriteAndAnswerNeverRepeatsTheUid()
{
    QFETCH(int, signal);
    QFETCH(QString, taggedAs);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("line.sqlite"));
    Station killed;
    killed.start(file, QStringLiteral("0000007000"), 100, true);
    QTRY_VERIFY_WITH_TIMEOUT(killed.output.contains("sent WUX0000007001\n"), 30000);
    ::kill(pid_t(killed.process.processId()), signal);
    QVERIFY(killed.process.waitForFinished(5000));
    if (signal != SIGKILL) {
        // Closed, not killed: the batch is closed and no tag is left "in progress".
        QCOMPARE(killed.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(killed.process.exitCode() == 0, killed.said().constData());
        ProductionRecord closed(file);
        QCOMPARE(rows(closed, "SELECT count(*) FROM batch WHERE stopped IS NULL"),
                 QList<QStringList>{{"0"}});
    }

    Station next;
    next.start(file, QStringLiteral("0000007001"), 3);
    QVERIFY(next.process.waitForFinished(60000));
    QVERIFY2(next.process.exitCode() == 0, next.said().constData());
    QVERIFY2(!next.output.contains("WUX0000007001"), next.output.constData());

    ProductionRecord record(file);
    QCOMPARE(rows(record, "SELECT result FROM tag WHERE uid_asked = '0000007001'"),
             QList<QStringList>{{taggedAs}});
    RecordsWindow window(record.path());
    QAbstractItemModel *held = window.reservationModel();
    QTRY_VERIFY(held->rowCount() > 0);
    const QModelIndexList doubt
        = held->match(held->index(0, 0), Qt::DisplayRole, QStringLiteral("0000007001"));
    QCOMPARE(doubt.size(), 1);
    QVERIFY(held->index(doubt[0].row(), 5).data().toString().contains(QStringLiteral("sent")));
    std::optional<QString> error;
    window.releaseReservation(doubt[0].row(), [&error](const QString &why) { error = why; });
    QTRY_VERIFY(error);
    QVERIFY2(error->isEmpty(), qPrintable(*error));
    QTRY_VERIFY(
        held->match(held->index(0, 0), Qt::DisplayRole, QStringLiteral("0000007001")).isEmpty());
    QCOMPARE(rows(record, "SELECT state, released_by IS NOT NULL, released IS NOT NULL FROM "
                          "reservation WHERE uid = '0000007001'"),
             (QList<QStringList>{{"released", "1", "1"}}));
    ProductionRecord::Batch later;
    later.stationKey = QStringLiteral("later");
    QVERIFY2(record.reserve(QStringLiteral("0000007001"), true, later, QStringLiteral("b")).kind
                 == ProductionRecord::Reservation::Kind::Reserved,
             qPrintable(record.problemDetail()));
}

// marks the one in progress as interrupted.
void TestRecord::killedStationLosesNoFinishedTag()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("shared.sqlite"));
    Station s;
    s.start(file, QStringLiteral("0000003000"), 100);
    QTRY_VERIFY_WITH_TIMEOUT(s.output.contains("started 3\n"), 30000);
    ::kill(pid_t(s.process.processId()), SIGKILL);
    QVERIFY(s.process.waitForFinished(5000));
    QCOMPARE(s.process.exitStatus(), QProcess::CrashExit);

    ProductionRecord::setConfiguredPath(file);
    RecordingDialogs dialogs;
    FakeTransport transport;
    MainWindow w(&transport, &dialogs);
    ProductionRecord record(file);
    // The record's thread marks it soon after the start.
    QTRY_COMPARE(rows(record, "SELECT result FROM tag ORDER BY id").value(2),
                 QStringList{"interrupted"});
    const auto tags = rows(record, "SELECT uid_read, result FROM tag ORDER BY id");
    QCOMPARE(tags.size(), 3);
    QCOMPARE(tags[0], (QStringList{"0000003000", "complete"}));
    QCOMPARE(tags[1], (QStringList{"0000003001", "complete"}));
    QCOMPARE(tags[2][1], QStringLiteral("interrupted"));
    QCOMPARE(rows(record, "SELECT count(*) FROM batch WHERE stopped IS NULL"),
             QList<QStringList>{{"0"}});
    QVERIFY(dialogs.boxes.isEmpty());
}

void TestRecord::twoStationsRecordIntoOneFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("shared.sqlite"));
    Station first;
    Station second;
    first.start(file, QStringLiteral("0000004000"), 4);
    second.start(file, QStringLiteral("0000005000"), 4);
    QVERIFY(first.process.waitForFinished(60000));
    QVERIFY(second.process.waitForFinished(60000));
    // A station that saw any message box (a record error among them) exits with 4.
    QVERIFY2(first.process.exitCode() == 0, first.said().constData());
    QVERIFY2(second.process.exitCode() == 0, second.said().constData());
    ProductionRecord record(file);
    QCOMPARE(rows(record, "SELECT count(*), count(DISTINCT uid_read), count(DISTINCT batch_id) "
                          "FROM tag WHERE result = 'complete'"),
             (QList<QStringList>{{"8", "8", "2"}}));
}

void TestRecord::toolsStartingAtOnceKeepOneStationKey_data()
{
    QTest::addColumn<QByteArray>("machineId");
    QTest::addColumn<QByteArray>("laterId");
    QTest::addColumn<bool>("folderCopied");
    QTest::addColumn<bool>("sameKey");
    const QByteArray none("(none)");
    const QByteArray id("4f1c0d7a9b2e4c55a3e0b1c2d3e4f5a6");
    QTest::newRow("a machine ID") << id << id << false << true;
    QTest::newRow("no machine ID (a container)") << none << none << false << true;
    QTest::newRow("an empty machine ID") << QByteArray("\n") << QByteArray("\n") << false << true;
    QTest::newRow("the machine ID removed") << id << none << false << true;
    QTest::newRow("another machine ID (a cloned disk)")
        << id << QByteArray("9a8b7c6d5e4f30211203948576abcdef") << false << false;
    QTest::newRow("a copied data folder without a machine ID") << none << none << true << false;
}

void TestRecord::toolsStartingAtOnceKeepOneStationKey()
{
    QFETCH(QByteArray, machineId);
    QFETCH(QByteArray, laterId);
    QFETCH(bool, folderCopied);
    QFETCH(bool, sameKey);
    // A new PC: no key yet, and several tools of one user start together.
    QTemporaryDir data;
    const QString idFile = data.filePath(QStringLiteral("machine-id"));
    const auto setId = [&idFile](const QByteArray &text) {
        QFile::remove(idFile);
        if (text == "(none)")
            return;
        QFile f(idFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("KESTREL_MACHINE_ID_FILE"), idFile);
    const auto keysOf = [&env](int tools) {
        std::vector<std::unique_ptr<QProcess>> started;
        for (int n = 0; n < tools; ++n) {
            started.push_back(std::make_unique<QProcess>());
            started.back()->setProcessEnvironment(env);
            started.back()->start(QStringLiteral(RECORD_STATION),
                                  {QStringLiteral("--station-key")});
        }
        QSet<QByteArray> keys;
        for (auto &tool : started) {
            if (!tool->waitForFinished(30000))
                return QSet<QByteArray>{};
            keys.insert(tool->readAllStandardOutput().trimmed());
        }
        return keys;
    };
    setId(machineId);
    const QSet<QByteArray> keys = keysOf(6);
    QCOMPARE(keys.size(), 1);
    QFile kept(data.filePath(QStringLiteral("home/kestrel-rfid/station-key")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QVERIFY(kept.readAll().trimmed().endsWith(' ' + *keys.begin()));
    // The next start, on this PC or on a copy of it.
    setId(laterId);
    if (folderCopied) {
        const QString copy = data.filePath(QStringLiteral("copy"));
        QVERIFY(QDir().mkpath(copy + QStringLiteral("/kestrel-rfid")));
        QVERIFY(QFile::copy(kept.fileName(), copy + QStringLiteral("/kestrel-rfid/station-key")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), copy);
    }
    const QSet<QByteArray> later = keysOf(1);
    QCOMPARE(later.size(), 1);
    QCOMPARE(*later.begin() == *keys.begin(), sameKey);
    QCOMPARE(keysOf(1), later);
}

void TestRecord::unwritableFolderStopsTheLoopUntilRunWithoutRecord()
{
    QTemporaryFile notAFolder;
    QVERIFY(notAFolder.open());
    WindowFixture f({1}, notAFolder.fileName() + QStringLiteral("/production.sqlite"));
    QTRY_COMPARE(f.dialogs.boxes.size(), 1);
    QCOMPARE(f.dialogs.boxes[0].title, QStringLiteral("Production record"));
    MainWindow &w = f.w();
    const QString warning = w.recordStatus().warningLabel()->text();
    QVERIFY2(warning.startsWith(QStringLiteral("Production record is off: the folder ")),
             qPrintable(warning));
    QVERIFY(warning.contains(QStringLiteral("No UID is written")));
    QVERIFY(!w.recordStatus().warningLabel()->isHidden());
    // No UID goes out that the record cannot account for; the way on is the operator's.
    QVERIFY(f.connectReader());
    w.autoPanel().setUidBox()->click();
    w.autoPanel().autoIncBox()->click();
    w.autoPanel().autoButton()->click();
    f.reply("MsgCode:01");
    f.dialogs.choose = true;
    f.reply("MsgCode:03");
    QTRY_COMPARE(f.dialogs.boxes.size(), 2);
    QCOMPARE(f.dialogs.boxes[1].kind, QStringLiteral("warning: Run without a record"));
    QVERIFY2(f.dialogs.boxes[1].text.contains(QStringLiteral("UID 0000000000 was not written")),
             qPrintable(f.dialogs.boxes[1].text));
    QVERIFY(!f.transport.written.contains("WUX"));
    QTRY_VERIFY(w.recorder().runningWithoutRecord());
    QVERIFY(loop(w).AutoWriteRunning);
    QTRY_VERIFY(
        w.recordStatus().warningLabel()->text().contains(QStringLiteral("Running without")));
    f.reply("MsgCode:01");
    f.transport.written.clear();
    f.reply("MsgCode:03");
    QTRY_COMPARE(f.transport.written, QByteArray("WUX0000000000\r\n"));
    QCOMPARE(f.dialogs.boxes.size(), 2);
}

void TestRecord::fullFileOrHeldLockSpoolsAndComesBack_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("words");
    QTest::newRow("diskFull") << true << "the disk is full";
    QTest::newRow("lockHeldPastTheBusyTimeOut") << false << "another program holds its write lock";
}

// A record that cannot be written keeps every outcome, guards nothing it cannot write, and
// takes all of them once, in order, when it can be written again.
void TestRecord::fullFileOrHeldLockSpoolsAndComesBack()
{
    QFETCH(bool, full);
    QFETCH(QString, words);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("line.sqlite"));
    ProductionRecord record(file);
    ProductionRecord::Batch here;
    here.station = here.stationKey = here.port = QStringLiteral("a");
    const std::optional<QString> batch = record.beginBatch(here);
    QVERIFY(batch);
    const auto tag = [](int n) {
        AutoLoop::TagOutcome t;
        t.uidAsked = t.uidRead = QStringLiteral("%1").arg(n, 10, 10, QLatin1Char('0'));
        t.uidConfirmed = true;
        t.hexBase = false;
        t.result = AutoLoop::TagOutcome::Result::Complete;
        return t;
    };
    QVERIFY(record.endTag(RecordIdentity::newKey(), *batch, tag(1)));
    // Another program's connection holds the write lock.
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "holder");
    holder.setDatabaseName(file);
    QVERIFY(full || holder.open());
    QSqlQuery fault(full ? record.database() : holder);
    if (full) {
        QVERIFY(fault.exec("PRAGMA page_count") && fault.next());
        QVERIFY(
            fault.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(fault.value(0).toInt())));
    } else {
        QVERIFY(fault.exec("BEGIN IMMEDIATE"));
    }
    int written = 1;
    while (record.problem().isEmpty() && written < 500)
        QVERIFY(record.endTag(RecordIdentity::newKey(), *batch, tag(++written)));
    QVERIFY2(record.problem().endsWith(words), qPrintable(record.problem()));
    QVERIFY(!record.problemDetail().isEmpty());
    for (int i = 0; i < 3; ++i)
        QVERIFY(record.endTag(RecordIdentity::newKey(), *batch, tag(++written)));
    // Each outcome is one or two statements.
    QVERIFY(record.spooled() >= 4);
    QCOMPARE(record.reserve(QStringLiteral("0000009999"), false, here, *batch).kind,
             ProductionRecord::Reservation::Kind::Unavailable);
    if (full)
        QVERIFY(!record.resume());

    if (full)
        QVERIFY(fault.exec("PRAGMA max_page_count = 1000000"));
    else
        QVERIFY(fault.exec("ROLLBACK"));
    fault = QSqlQuery();
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase("holder");
    QVERIFY2(record.resume(), qPrintable(record.problem()));
    QCOMPARE(record.spooled(), 0);
    QCOMPARE(rows(record, "SELECT count(*), count(DISTINCT uid_read), min(uid_read), "
                          "max(uid_read) FROM tag"),
             (QList<QStringList>{{QString::number(written), QString::number(written),
                                  tag(1).uidRead, tag(written).uidRead}}));
    QCOMPARE(record.reserve(QStringLiteral("0000009999"), false, here, *batch).kind,
             ProductionRecord::Reservation::Kind::Reserved);
}

// A waiting statement the record can never take (a column this record has not, as from
// another version of the tool) is kept aside on this PC; the ones after it go in, and the
// record is not off for it.
void TestRecord::refusedStatementIsSetAsideAndHoldsUpNothing()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("line.sqlite"));
    const QString target = ProductionRecord(file).path();
    {
        RecordSpool spool(target, QStringLiteral("test-spool"));
        QVERIFY(spool.hasFile());
        spool.add(QStringLiteral("INSERT INTO meta (key, no_such_column) VALUES (?, ?)"),
                  {QStringLiteral("a"), QStringLiteral("b")});
        spool.add(QStringLiteral("INSERT INTO meta (key, value) VALUES (?, ?)"),
                  {QStringLiteral("after"), QStringLiteral("it")});
    }
    RecordThread writer(file);
    std::optional<QString> problem;
    int refused = 0;
    QString refusal;
    connect(&writer, &RecordThread::stateChanged, this,
            [&](const QString &p, const QString &, int spooled, int r, const QString &why) {
                if (spooled == 0)
                    problem = p;
                refused = r;
                refusal = why;
            });
    QTRY_VERIFY(problem);
    QCOMPARE(*problem, QString());
    QCOMPARE(refused, 1);
    QVERIFY2(refusal.contains(QStringLiteral("no_such_column")), qPrintable(refusal));
    writer.close();
    ProductionRecord record(file);
    QCOMPARE(rows(record, "SELECT value FROM meta WHERE key = 'after'"),
             QList<QStringList>{{"it"}});
    QCOMPARE(record.spooled(), 0);
    QCOMPARE(record.refused(), 1);
}

// --record first, then the settings' "record" key (ignored unless it is text), then the
// default file; an address with a password in it is refused, never used.
void TestRecord::recordLocationFromOptionSettingsOrDefault()
{
    const QString before = ProductionRecord::configuredPath();
    ProductionRecord::setConfiguredPath({});
    QSettings settings(QStringLiteral("Kestrel RFID Reader Writer"));
    settings.setValue("record", QStringList{"nonsense", "list"});
    settings.sync();
    QCOMPARE(ProductionRecord::configuredPath(), ProductionRecord::defaultPath());
    settings.setValue("record", QStringLiteral(" postgresql://line/kestrel?sslmode=require "));
    settings.sync();
    QCOMPARE(ProductionRecord::configuredPath(),
             QStringLiteral("postgresql://line/kestrel?sslmode=require"));
    ProductionRecord::setConfiguredPath(QStringLiteral("/tmp/x.sqlite"));
    QCOMPARE(ProductionRecord::configuredPath(), QStringLiteral("/tmp/x.sqlite"));
    ProductionRecord::setConfiguredPath({});
    settings.remove("record");
    settings.setValue("combo/record", QStringLiteral("/tmp/beside-the-port.sqlite"));
    settings.sync();
    QCOMPARE(ProductionRecord::configuredPath(), QStringLiteral("/tmp/beside-the-port.sqlite"));
    settings.remove("combo/record");
    ProductionRecord::setConfiguredPath(before);

    for (const char *secret : {"postgresql://me:secret@line/kestrel",
                               "postgresql:///kestrel?host=/run/x&password=secret",
                               "postgresql:///kestrel?host=/run/x&sslpassword=secret"}) {
        ProductionRecord record(QString::fromLatin1(secret));
        QVERIFY(!record.isOpen());
        QVERIFY2(record.problem().contains(QStringLiteral("~/.pgpass")),
                 qPrintable(record.problem()));
        QVERIFY2(!record.problem().contains(QStringLiteral("secret")),
                 qPrintable(record.problem()));
        // Refused stays refused: no retry reaches another server.
        QVERIFY(!record.resume());
        QVERIFY(record.problem().contains(QStringLiteral("~/.pgpass")));
    }
    // libpq's key=value form is a server too, never a folder tree of that name.
    QVERIFY(ProductionRecord::isServer(QStringLiteral("host=/run/pg dbname=kestrel user=s1")));
    QVERIFY(ProductionRecord::isServer(QStringLiteral(" dbname = kestrel")));
    QVERIFY(!ProductionRecord::isServer(QStringLiteral("/tmp/host=x.sqlite")));
    QVERIFY(!ProductionRecord::isServer(QStringLiteral("hosts=2.sqlite")));
    for (const char *secret : {"host=/run/x dbname=kestrel password=secret",
                               "host=/run/x password = 'sec ret' dbname=kestrel",
                               "host=/run/x sslpassword=secret dbname=kestrel",
                               "host=/run/x c?password=secret dbname=kestrel"}) {
        ProductionRecord record(QString::fromLatin1(secret));
        QVERIFY(!record.isOpen());
        QVERIFY2(record.problem().contains(QStringLiteral("~/.pgpass"))
                     && !record.problem().contains(QStringLiteral("sec")),
                 qPrintable(record.problem()));
    }
    // A password written without its "=", or in an address that does not parse, is not
    // quoted back either.
    // A NUL (found by fuzzing) hid "sslpassword=" inside the host's value; a quote out of
    // place (found too) made a piece of the password a "key" that an error named.
    for (const QString &secret :
         {QStringLiteral("host=/run/x password secret"),
          QStringLiteral("postgresql://me:secret@a b/k"),
          QString::fromLatin1("host=db\0sslpassword=secret dbname=kestrel", 41),
          QStringLiteral("host=db x=' password='secret y='me=kestrel")}) {
        ProductionRecord bare(secret);
        QVERIFY(!bare.isOpen());
        QVERIFY2(!bare.problem().contains(QStringLiteral("secret")), qPrintable(bare.problem()));
    }
    QTemporaryDir nowhere;
    const QString keywords = QStringLiteral("host='%1' dbname=kestrel").arg(nowhere.path());
    ProductionRecord awayToo(keywords);
    QVERIFY2(awayToo.problem().contains(QStringLiteral("cannot be reached")),
             qPrintable(awayToo.problem()));
    QVERIFY(QDir(nowhere.path()).isEmpty());
    ProductionRecord away(QStringLiteral("postgresql:///kestrel?host=") + nowhere.path());
    QVERIFY(!away.isOpen());
    QVERIFY2(away.problem().contains(QStringLiteral("cannot be reached")),
             qPrintable(away.problem()));
    ProductionRecord::Batch here;
    QCOMPARE(away.reserve(QStringLiteral("0000000001"), true, here, {}).kind,
             ProductionRecord::Reservation::Kind::Unavailable);
}

// Two stations' shift, an older shift and a manual batch: the Line tab counts the shift's
// tags by station and cause as the test tallied them when writing them.
void TestRecord::lineViewShowsWhatTheRecordHolds()
{
    QTemporaryDir dir;
    ProductionRecord record(dir.filePath(QStringLiteral("line.sqlite")));
    QRandomGenerator rng(23);
    struct Tally {
        int tags = 0, complete = 0, firstPass = 0, failed = 0, stalled = 0;
    };
    QMap<QString, Tally> expected;
    QMap<QString, int> causes;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto run = [&](const QString &station, bool manual, qint64 from, int tags, bool count) {
        ProductionRecord::Batch b;
        b.station = station;
        b.port = QStringLiteral("/dev/ttyUSB0");
        b.manual = manual;
        const std::optional<QString> batch = record.beginBatch(b);
        QVERIFY(batch);
        for (int i = 0; i < tags; ++i) {
            using Result = AutoLoop::TagOutcome::Result;
            AutoLoop::TagOutcome t;
            const int roll = int(rng.bounded(10));
            t.result = roll < 7 ? Result::Complete : roll < 9 ? Result::Failed : Result::Stalled;
            t.retries = roll == 0 ? 1 : 0;
            const int block = 3 + int(rng.bounded(2));
            t.detail = t.result == Result::Failed
                           ? QStringLiteral("block %1 written %2, read back 00000000")
                                 .arg(block)
                                 .arg(QString::number(block).repeated(8))
                           : QStringLiteral("no answer at step 5");
            t.startMs = from + i * 7000;
            t.endMs = t.startMs + 1500;
            QVERIFY(record.endTag(RecordIdentity::newKey(), *batch, t));
            if (!count)
                continue;
            Tally &e = expected[station + QStringLiteral(" /dev/ttyUSB0")];
            ++e.tags;
            e.complete += t.result == Result::Complete;
            e.firstPass += t.result == Result::Complete && t.retries == 0;
            e.failed += t.result == Result::Failed;
            e.stalled += t.result == Result::Stalled;
            if (t.result != Result::Complete)
                ++causes[t.result == Result::Failed
                             ? QStringLiteral("failed: block %1 written \u2026, read back \u2026")
                                   .arg(block)
                             : QStringLiteral("stalled: no answer at step \u2026")];
        }
    };
    run(QStringLiteral("old"), false, now - 10 * 3600 * 1000, 20, false);
    run(QStringLiteral("hand"), true, now - 3600 * 1000, 5, false);
    run(QStringLiteral("a"), false, now - 2 * 3600 * 1000, 150, true);
    run(QStringLiteral("b"), false, now - 3600 * 1000, 120, true);

    RecordsWindow window(record.path());
    LineView *line = window.lineView();
    window.tabs()->setCurrentWidget(line);
    QTRY_VERIFY(line->figures().total().tags > 0);
    const auto &stations = line->figures().stations();
    QCOMPARE(stations.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const LineFigures::Station &got = stations[it.key()];
        QCOMPARE(got.tags, it->tags);
        QCOMPARE(got.complete, it->complete);
        QCOMPARE(got.firstPass, it->firstPass);
        QCOMPARE(got.failed, it->failed);
        QCOMPARE(got.stalled, it->stalled);
    }
    QMap<QString, int> shown;
    for (const auto &[cause, n] : line->figures().causes())
        shown.insert(cause, n);
    QCOMPARE(shown, causes);
    const Tally &b = expected.last();
    QVERIFY2(line->yieldText().contains(
                 QStringLiteral("first-pass yield %1 %")
                     .arg(100.0 * b.firstPass / (b.complete + b.failed + b.stalled), 0, 'f', 1)),
             qPrintable(line->yieldText()));
    // The picture of the README.
    if (const QString picture = qEnvironmentVariable("KESTREL_LINE_PICTURE"); !picture.isEmpty()) {
        window.resize(1000, 640);
        window.show();
        QTest::qWait(1200);
        QVERIFY(window.grab().save(picture));
    }
    // A shift that began by the clock 90 minutes ago: station a ended before it.
    const QString start = QDateTime::currentDateTime().addSecs(-90 * 60).toString("HH:mm");
    line->shiftField()->setText(start);
    emit line->shiftField()->editingFinished();
    QComboBox *scope = line->findChild<QComboBox *>();
    QCOMPARE(scope->itemText(1), QStringLiteral("This shift (since %1)").arg(start));
    QTRY_COMPARE(line->figures().stations().keys(), QStringList{expected.lastKey()});
    QCOMPARE(line->figures().total().tags, expected.last().tags);
    // The latest batch alone, then saved as a picture and as figures.
    scope->setCurrentIndex(0);
    QTRY_COMPARE(line->figures().total().tags, b.tags);
    QString error;
    QVERIFY2(line->savePng(dir.filePath(QStringLiteral("line.png")), &error), qPrintable(error));
    QVERIFY(!QImage(dir.filePath(QStringLiteral("line.png"))).isNull());
    QVERIFY2(line->saveCsv(dir.filePath(QStringLiteral("line.csv")), &error), qPrintable(error));
    QFile csv(dir.filePath(QStringLiteral("line.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QVERIFY(csv.readAll().contains(QStringLiteral("all stations,%1,%2,%3,%4,%5,")
                                       .arg(b.tags)
                                       .arg(b.complete)
                                       .arg(b.firstPass)
                                       .arg(b.failed)
                                       .arg(b.stalled)
                                       .toUtf8()));
}

KESTREL_TEST_MAIN(TestRecord)
#include "tst_record.moc"
