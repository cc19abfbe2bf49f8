// The results store: runs on the simulated bench land in it with exactly their reports' result
// lines; an interrupted run stays unfinished with what it wrote; import of records and text
// reports is idempotent; the history questions and the JUnit export answer from it.
//
// One suite, run against both backends: a SQLite file and a PostgreSQL server of the tests' own
// (TESSOCK_TEST_PG, started by the CTest fixture "postgres").
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "functest/html_report.h"
#include "functest/report.h"
#include "functest/svg_chart.h"
#include "history/live_writer.h"
#include "history/outbox.h"
#include "history/questions.h"
#include "history/store.h"
#include "rt/format.h"
#include "script/history_command.h"
#include "support/functest_rig.h"

namespace {

namespace B = ctl::TabBData;
namespace fs = std::filesystem;
using testenv::FunctionalRig;

TEST(CheckName, NumbersStandingAloneBecomeOneMark) {
  using history::CheckName;
  EXPECT_EQ(CheckName("Offset current calc CH1 : 0.52 [pA]"), "Offset current calc CH1 : # [pA]");
  EXPECT_EQ(CheckName("Offset current calc CH1 : -13.10 [pA]"),
            CheckName("Offset current calc CH1 : 0.52 [pA]"));
  EXPECT_EQ(CheckName("Overshot      CH4 : 3 "), "Overshot CH4 : #");
  EXPECT_EQ(CheckName("LINEARITY : Mesure line 3 (0.000010 uA) OutOfRange CH2 : 1e-05 not"),
            "LINEARITY : Mesure line # (# uA) OutOfRange CH2 : # not");
  EXPECT_EQ(CheckName("HV 7.5V [12.25]"), "HV 7.5V [#]");
  EXPECT_EQ(CheckName("value nan and -inf, 5,"), "value # and #, #,");
  EXPECT_EQ(CheckName("TEST STATUS TEMP_1 OK STATE"), "TEST STATUS TEMP_1 OK STATE");
  EXPECT_EQ(CheckName("0x1F ."), "0x1F .");
  EXPECT_EQ(CheckName(""), "");
}

TEST(Spread, MinMedianMax) {
  const history::Spread odd = history::SpreadOf({3, 1, 2});
  EXPECT_EQ(odd.count, 3);
  EXPECT_EQ(odd.min, 1);
  EXPECT_EQ(odd.median, 2);
  EXPECT_EQ(odd.max, 3);
  EXPECT_EQ(history::SpreadOf({4, 1, 2, 10}).median, 3);
  EXPECT_EQ(history::SpreadOf({}).count, 0);
}

// One finished bench run of the status steps; the result lines of its report, prefixes kept.
std::vector<std::string> statusRun(FunctionalRig &r) {
  r.scanBarcodes();
  r.enableOnly({B::EnableTempOtrDac, B::EnablePowerSupplies});
  r.startBench();
  EXPECT_TRUE(r.runToEnd(200.0));
  std::vector<std::string> lines;
  for (const std::string &l : r.reportLines())
    if (l.rfind("PASSED : ", 0) == 0 || l.rfind("***FAILED : ", 0) == 0) lines.push_back(l);
  return lines;
}

std::vector<std::string> storedLines(history::Store &store, long long run) {
  std::string error;
  std::vector<std::string> lines;
  for (const history::ResultRow &r : store.results(run, error))
    lines.push_back((r.passed ? "PASSED : " : "***FAILED : ") + r.check);
  EXPECT_EQ(error, "");
  return lines;
}

// Stores of the backend under test: files in the test's folder, or databases of their own on
// the tests' server, dropped at the end.
class History : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(testenv::simLibrary())) << "no simulated bench";
    if (!server()) return;
    const char *uri = std::getenv("TESSOCK_TEST_PG");
    ASSERT_TRUE(uri && *uri) << "TESSOCK_TEST_PG unset: the tests' PostgreSQL server is missing";
    base_ = uri;
    std::string error;
    ASSERT_TRUE(admin_.open(base_, history::Database::Mode::Write, 5000, error)) << error;
  }
  void TearDown() override {
    std::string ignored;
    for (const std::string &name : made_)
      admin_.exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)", ignored);
  }
  bool server() const { return GetParam() == "postgresql"; }
  // A store location not made yet (`create` false: a server database that does not exist).
  // A server's database is set up as its administrator does (`setUp`), else left empty.
  std::string store(const std::string &name, bool create = true, bool setUp = true) {
    if (!server()) return dir.file(name + ".sqlite");
    const std::string db = "t" + std::to_string(::getpid()) + "_" + name;
    std::string error;
    if (create) {
      EXPECT_TRUE(admin_.exec("CREATE DATABASE " + db, error)) << error;
      if (setUp) setUpStore(locationOf(db));
    }
    made_.push_back(db);
    return locationOf(db);
  }
  static void setUpStore(const std::string &location) {
    std::vector<std::string> said;
    std::string error;
    history::Store admin(location);
    EXPECT_TRUE(admin.setUp(said, error)) << error;
  }
  std::string locationOf(const std::string &db) const {
    std::string uri = base_;
    return uri.replace(uri.find("/postgres?"), 10, "/" + db + "?");
  }
  std::string db() {
    if (db_.empty()) db_ = store("results");
    return db_;
  }
  // A store that cannot be reached yet: a file where its folder should be, or a server database
  // that is not made yet. `reach()` makes it reachable.
  std::string unreachableStore() {
    testenv::writeFile(dir.file("plain"), "x");
    return server() ? store("later", false) : dir.file("plain") + "/results.sqlite";
  }
  void reach() {
    std::string error;
    if (server()) {
      ASSERT_TRUE(admin_.exec("CREATE DATABASE t" + std::to_string(::getpid()) + "_later", error))
          << error;
      setUpStore(locationOf("t" + std::to_string(::getpid()) + "_later"));
    } else
      fs::remove(dir.file("plain"));
  }
  testenv::TempDir dir;
  history::Database admin_;
  std::string base_, db_;
  std::vector<std::string> made_;
};

INSTANTIATE_TEST_SUITE_P(Backends, History, ::testing::Values("sqlite", "postgresql"),
                         [](const auto &info) { return info.param; });

// Two runs of the good board and one of a board whose first temperature line is down.
TEST_P(History, LiveRunsHoldTheirReportsLinesAndAnswerTheQuestions) {
  std::vector<std::vector<std::string>> reports;
  std::vector<std::string> folders;
  {
    FunctionalRig good("good", 60.0, db());
    good.test().report.setStation("bench-1");
    reports.push_back(statusRun(good));
    reports.push_back(statusRun(good));
    FunctionalRig bad("temp1_down", 60.0, db());
    bad.test().report.setStation("bench-2");
    reports.push_back(statusRun(bad));
  }
  history::Store store(db());
  std::string error;
  // In the order of their starts; each rig's virtual clock starts at the same time, so the
  // defect board's run comes before the good board's second one.
  std::vector<history::RunRow> runs = store.runs({}, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_LT(runs[1].start, runs[2].start);
  std::sort(runs.begin(), runs.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(storedLines(store, runs[k].id), reports[k]);
    EXPECT_TRUE(runs[k].finished);
    EXPECT_EQ(runs[k].card, 317);
    EXPECT_EQ(runs[k].variant, "bench");
    EXPECT_EQ(runs[k].how, "ended");
    EXPECT_EQ(runs[k].resultLines, static_cast<int>(reports[k].size()));
    EXPECT_EQ(runs[k].station, k < 2 ? "bench-1" : "bench-2");
    EXPECT_EQ(runs[k].board, "BRD-0000000000000317");
    EXPECT_EQ(runs[k].program.rfind("tessock ", 0), 0u) << runs[k].program;
  }
  // The board tested again is a run of its own.
  EXPECT_NE(runs[0].report, runs[1].report);
  EXPECT_EQ(runs[0].verdict, "PASSED");
  EXPECT_EQ(runs[1].verdict, "PASSED");
  EXPECT_EQ(runs[2].verdict, "FAILED");
  EXPECT_GT(runs[2].failedLines, 0);

  // Measured values and limits are numbers beside the check.
  const auto results = store.results(runs[2].id, error);
  const auto temp1 = std::find_if(results.begin(), results.end(), [](const auto &r) {
    return r.check.find("TEMP_1") != std::string::npos;
  });
  ASSERT_NE(temp1, results.end());
  EXPECT_FALSE(temp1->passed);
  ASSERT_TRUE(temp1->value && temp1->low && temp1->high);
  EXPECT_EQ(*temp1->value, 0.0);
  EXPECT_EQ(*temp1->low, 1.0);
  EXPECT_EQ(temp1->unit, "bit");
  EXPECT_GT(temp1->stepId, 0);
  EXPECT_EQ(temp1->step, "TEST STATUS TEMP OTR DAC OVERFLOW");

  // Filters.
  EXPECT_EQ(store.runs({.verdict = "failed"}, error).size(), 1u);
  EXPECT_EQ(store.runs({.verdict = "UNFINISHED"}, error).size(), 0u);
  EXPECT_EQ(store.runs({.card = 316}, error).size(), 0u);
  EXPECT_EQ(store.runs({.card = 317, .check = "TEMP_1"}, error).size(), 3u);
  EXPECT_EQ(store.runs({.check = "NO SUCH CHECK"}, error).size(), 0u);
  const std::string day = runs[0].start.substr(0, 10);
  EXPECT_EQ(store.runs({.from = day, .to = day}, error).size(), 3u);
  EXPECT_EQ(store.runs({.to = "2000-01-01"}, error).size(), 0u);
  EXPECT_EQ(store.runs({.from = "9999-01-01"}, error).size(), 0u);
  EXPECT_EQ(store.runs({.station = "bench-2"}, error).size(), 1u);
  EXPECT_EQ(store.runs({.board = "BRD-0000000000000317"}, error).size(), 3u);
  EXPECT_EQ(store.runs({.station = "bench-1", .board = "BRD-0000000000000316"}, error).size(), 0u);
  EXPECT_EQ(error, "");

  // The runs had two of their fifteen steps switched on: partial runs, said so wherever shown,
  // and left out of the yield unless asked for.
  EXPECT_EQ(runs[0].stepsOn, (std::vector<int>{11, 12}));
  EXPECT_EQ(runs[0].shownVerdict(), "PASSED \u2013 2 of 15 steps");
  EXPECT_EQ(runs[2].shownVerdict(), "FAILED");
  EXPECT_TRUE(store.yield({}, history::YieldBy::Station, error).empty());
  EXPECT_NE(history::RunsTable(runs).find(" PASSED \u2013 2 of 15 steps "), std::string::npos);
  EXPECT_NE(history::RunsCsv(runs).find(",2 of 15\r\n"), std::string::npos);
  const std::string junit = history::JUnitXml(store, {runs[0]}, error);
  EXPECT_NE(junit.find("steps not run\" tests=\"13\" failures=\"0\" errors=\"0\" skipped=\"13\""),
            std::string::npos)
      << junit;
  EXPECT_NE(junit.find("<testcase name=\"TEST HV LEVELS\""), std::string::npos);
  EXPECT_NE(junit.find("value=\"PASSED \u2013 2 of 15 steps\""), std::string::npos);

  // First-pass yield: the board passed its first run on bench 1 and was tested again there;
  // on bench 2 its only run failed. Over the day, its first run counts.
  const auto byStation = store.yield({}, history::YieldBy::Station, error, true);
  ASSERT_EQ(byStation.size(), 2u);
  EXPECT_EQ(byStation[0].group, "bench-1");
  EXPECT_EQ(byStation[0].boards, 1);
  EXPECT_EQ(byStation[0].firstPassed, 1);
  EXPECT_EQ(byStation[0].runs, 2);
  EXPECT_EQ(byStation[0].retests, 1);
  EXPECT_EQ(byStation[1].firstPassed, 0);
  EXPECT_EQ(byStation[1].retests, 0);
  const auto byWeek = store.yield({}, history::YieldBy::Week, error, true);
  ASSERT_EQ(byWeek.size(), 1u);
  EXPECT_EQ(byWeek[0].group.size(), 8u);
  EXPECT_EQ(byWeek[0].group.substr(4, 2), "-W");
  EXPECT_EQ(byWeek[0].runs, 3);
  EXPECT_EQ(byWeek[0].retests, 2);
  EXPECT_EQ(error, "");

  // The failing lines ranked: each failed once in three checks.
  const auto failures = store.failures({}, error);
  ASSERT_EQ(failures.size(), static_cast<size_t>(runs[2].failedLines));
  EXPECT_EQ(failures[0].failed, 1);
  EXPECT_EQ(failures[0].checked, 3);
  EXPECT_EQ(failures[0].runs, 1);
  bool sawTemp1 = false;
  for (const auto &f : failures) sawTemp1 |= f.name.find("TEMP_1") != std::string::npos;
  EXPECT_TRUE(sawTemp1);
  EXPECT_TRUE(store.failures({.verdict = "PASSED"}, error).empty());
  const auto perStation = store.failures({}, error, true);
  ASSERT_EQ(perStation.size(), failures.size());
  EXPECT_EQ(perStation[0].station, "bench-2");
  EXPECT_EQ(perStation[0].checked, 1);

  // The value across the runs.
  const auto values = store.values("TEMP_1", {}, error);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[1].run.id, runs[2].id);
  const std::string table = history::ValuesTable(values);
  EXPECT_NE(table.find("  3 values  min 0  median 1  max 1  bit  limits 1 .. 1\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find(rt::format("  %6lld  %-19s  bench-2          317               0  FAILED  "
                                  "1 .. 1\n",
                                  runs[2].id, (day + " " + runs[2].start.substr(11, 8)).c_str())),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("  station bench-2       1 value  min 0  median 0  max 0\n"),
            std::string::npos)
      << table;
  // CSV: a heading, one line per value, a field with a comma quoted.
  const std::string csv = history::ValuesCsv(values);
  EXPECT_EQ(csv.substr(0, csv.find('\n') + 1),
            "check,run,start,station,card,value,unit,low,high,result\r\n");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
  std::vector<history::RunRow> odd = {runs[0]};
  odd[0].station = "=cmd,\"x\"";
  EXPECT_NE(history::RunsCsv(odd).find(",\"'=cmd,\"\"x\"\"\","), std::string::npos)
      << history::RunsCsv(odd);

  // The verdict column is as wide as "PASSED – 2 of 15 steps", in characters.
  const std::string runsTable = history::RunsTable(runs);
  EXPECT_EQ(
      runsTable.substr(0, runsTable.find('\n') + 1),
      "   RUN  START                STATION         CARD  VARIANT  VERDICT                 END  "
      "    FAILED  LINES  REPORT\n");
  EXPECT_NE(runsTable.find("  bench    PASSED \u2013 2 of 15 steps  ended         0  "),
            std::string::npos)
      << runsTable;
  EXPECT_NE(runsTable.find(
                rt::format("%6lld  %s %s  bench-2          317  bench    FAILED                  "
                           "ended    %6d  %5zu  %s\n",
                           runs[2].id, day.c_str(), runs[2].start.substr(11, 8).c_str(),
                           runs[2].failedLines, reports[2].size(), runs[2].report.c_str())),
            std::string::npos)
      << runsTable;
  EXPECT_TRUE(runsTable.ends_with("     1     12  " + runs[2].report + "\n3 runs\n"));
  const std::string failTable = history::FailuresTable(failures);
  EXPECT_EQ(failTable,
            "FAILED  CHECKED   RUNS  CHECK\n"
            "     1        3      1  TEST STATUS TEMP_1 OK STATE\n"
            "1 check failed\n");

  // JUnit: suites per step, cases per line, one failure per failed line.
  const std::string xml = history::JUnitXml(store, runs, error);
  ASSERT_EQ(error, "");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  const pugi::xml_node root = doc.child("testsuites");
  ASSERT_TRUE(root);
  int cases = 0, failuresSeen = 0, suites = 0, skipped = 0;
  double allCaseTime = 0;
  for (const pugi::xml_node suite : root.children()) {
    ASSERT_STREQ(suite.name(), "testsuite");
    // The steps a partial run did not run: skipped cases of a suite of their own.
    if (std::string(suite.attribute("name").value()).ends_with(": steps not run")) {
      skipped += suite.attribute("skipped").as_int();
      continue;
    }
    ++suites;
    int suiteCases = 0, suiteFailures = 0;
    for (const char *attr : {"name", "tests", "failures", "errors", "time", "timestamp"})
      EXPECT_TRUE(suite.attribute(attr)) << attr;
    EXPECT_EQ(std::string(suite.attribute("hostname").value()).rfind("bench-", 0), 0u);
    double caseTime = 0;
    for (const pugi::xml_node c : suite.children("testcase")) {
      ++suiteCases;
      EXPECT_TRUE(c.attribute("name") && c.attribute("classname"));
      EXPECT_FALSE(std::string(c.attribute("name").value()).ends_with(" "));
      caseTime += c.attribute("time").as_double();
      for (const pugi::xml_node f : c.children("failure")) {
        ++suiteFailures;
        EXPECT_TRUE(f.attribute("message"));
      }
    }
    EXPECT_EQ(suite.attribute("tests").as_int(), suiteCases);
    EXPECT_NEAR(suite.attribute("time").as_double(), caseTime, 0.002 * (suiteCases + 1));
    allCaseTime += caseTime;
    EXPECT_EQ(suite.attribute("failures").as_int(), suiteFailures);
    cases += suiteCases;
    failuresSeen += suiteFailures;
  }
  EXPECT_EQ(suites, 6);  // two steps in each run
  EXPECT_GT(allCaseTime, 0.0);
  EXPECT_EQ(cases, static_cast<int>(reports[0].size() + reports[1].size() + reports[2].size()));
  EXPECT_EQ(failuresSeen, runs[2].failedLines);
  EXPECT_EQ(root.attribute("failures").as_int(), failuresSeen);
  EXPECT_EQ(skipped, 3 * 13);
  EXPECT_EQ(root.attribute("skipped").as_int(), skipped);
  EXPECT_EQ(root.attribute("tests").as_int(), cases + skipped);

  // The runs of a long export are read many at a time: the three runs over and over, past the
  // size of one question, keep their own steps and lines in their own order.
  std::vector<history::RunRow> many;
  for (int k = 0; k < 200; ++k) many.insert(many.end(), runs.begin(), runs.end());
  pugi::xml_document manyDoc;
  ASSERT_TRUE(manyDoc.load_string(history::JUnitXml(store, many, error).c_str()));
  ASSERT_EQ(error, "");
  std::vector<std::string> once, repeated;
  for (const pugi::xml_node suite : root.children())
    once.push_back(std::string(suite.attribute("name").value()) + " " +
                   suite.attribute("tests").value() + " " + suite.attribute("failures").value());
  for (const pugi::xml_node suite : manyDoc.child("testsuites").children())
    repeated.push_back(std::string(suite.attribute("name").value()) + " " +
                       suite.attribute("tests").value() + " " +
                       suite.attribute("failures").value());
  ASSERT_EQ(repeated.size(), 200 * once.size());
  for (size_t k = 0; k < repeated.size(); ++k) ASSERT_EQ(repeated[k], once[k % once.size()]) << k;
}

// A run the program leaves in the middle of a step keeps every line it wrote, unfinished.
TEST_P(History, RunLeftMidwayIsUnfinishedWithItsLines) {
  std::vector<std::string> lines;
  {
    FunctionalRig r("good", 60.0, db());
    r.scanBarcodes();
    r.enableOnly({B::EnableTempOtrDac, B::EnableCfcError});
    r.startBench();
    EXPECT_FALSE(r.runToEnd(40.0));  // the CFC error step lasts over 100 s
    for (const std::string &l : r.reportLines())
      if (l.rfind("PASSED : ", 0) == 0 || l.rfind("***FAILED : ", 0) == 0) lines.push_back(l);
    ASSERT_FALSE(lines.empty());
  }
  history::Store store(db());
  std::string error;
  const auto runs = store.runs({.verdict = "unfinished"}, error);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].finished);
  EXPECT_EQ(runs[0].verdict, "UNFINISHED");
  EXPECT_EQ(storedLines(store, runs[0].id), lines);
  EXPECT_EQ(store.steps(runs[0].id, error).size(), 2u);
}

// A store that cannot be reached is said in the log (at most once while the run goes, and with
// the reason at its end, when the writer may have met it only after the last line); the run and
// its report go on, the run waits in the outbox, and a sync once the store is there stores every
// line of it.
TEST_P(History, UnreachableStoreKeepsTheRunForTheSync) {
  const std::string location = unreachableStore();
  FunctionalRig r("good", 60.0, location);
  const std::vector<std::string> lines = statusRun(r);
  EXPECT_FALSE(lines.empty());
  EXPECT_EQ(r.failedChecks().size(), 0u);
  const int page = r.p.TestCFCPanel;
  int notices = 0, waiting = 0;
  for (int k = 0; k < r.rt().GetNumTextBoxLines(page, ctl::Test::LogBox); ++k) {
    const std::string line = r.rt().GetTextBoxLine(page, ctl::Test::LogBox, k);
    notices += line.rfind("Results store not written: ", 0) == 0;
    waiting += line.find(std::to_string(lines.size()) + " result lines and the end") !=
                   std::string::npos &&
               line.find(" are not in the results store " + history::ShownLocation(location) +
                         " (") != std::string::npos;
  }
  EXPECT_LE(notices, 1);
  EXPECT_EQ(waiting, 1);
  r.bench->ShutDown();  // the program ends; the record stays
  history::Outbox outbox(location);
  ASSERT_EQ(outbox.entries(true).size(), 1u);
  std::string error;
  ASSERT_NO_FATAL_FAILURE(reach());
  history::Store later(location);
  ASSERT_TRUE(later.open(error)) << error;
  const history::Outbox::SyncResult synced = outbox.sync(later);
  EXPECT_EQ(synced.records, 1);
  EXPECT_TRUE(synced.summary.problems.empty());
  EXPECT_TRUE(outbox.entries(false).empty());
  const auto runs = later.runs({}, error);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verdict, "PASSED");
  EXPECT_EQ(storedLines(later, runs[0].id), lines);
  EXPECT_FALSE(runs[0].station.empty());  // the host name
}

// The desktop program's writer (automatic sync) stores a run that waited in the outbox by
// itself, as soon as the store can be reached, without an operator's --sync.
TEST_P(History, WriterWithAutomaticSyncStoresTheRunThatWaited) {
  const std::string location = unreachableStore();
  FunctionalRig r("good", 60.0, location);  // stays: its folder holds the record
  const std::vector<std::string> lines = statusRun(r);
  r.bench->ShutDown();
  history::Outbox outbox(location);
  ASSERT_EQ(outbox.entries(true).size(), 1u);
  std::string error;
  ASSERT_NO_FATAL_FAILURE(reach());
  {
    // No run goes: the idle writer syncs at once, then every 30 s.
    history::LiveWriter writer(location, true);
    for (int k = 0; k < 200 && !outbox.entries(false).empty(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(outbox.entries(false).empty());
    EXPECT_EQ(writer.finish(5.0), "");
  }
  history::Store stored(location);
  const auto runs = stored.runs({}, error);
  ASSERT_EQ(runs.size(), 1u) << error;
  EXPECT_EQ(runs[0].verdict, "PASSED");
  EXPECT_EQ(storedLines(stored, runs[0].id), lines);
}

// A record of every kind of line the program writes (an unattended run: its action lines, its
// measured values with their basis and shown figure), synced after the store was unreachable,
// is stored as the run ended: its verdict and every result line, as a live store holds them. A
// record with a torn line keeps its outbox entry and the sync says so.
TEST_P(History, EveryRecordLineTheProgramWritesImportsBack) {
  const std::string location = unreachableStore();
  FunctionalRig r("good", 60.0, location);
  r.scanBarcodes();
  r.enableOnly({B::EnableTempOtrDac, B::Enable10pA});
  r.startBench();
  ASSERT_TRUE(r.runToEnd(3000.0));
  std::vector<std::string> lines;
  for (const std::string &l : r.reportLines())
    if (l.rfind("PASSED : ", 0) == 0 || l.rfind("***FAILED : ", 0) == 0) lines.push_back(l);
  std::set<std::string> kinds;
  std::string verdict;
  for (const nlohmann::json &j : r.record()) {
    kinds.insert(j["type"].get<std::string>());
    if (j["type"] == "end") verdict = j["verdict"];
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"run", "step", "result", "action", "end"}));
  EXPECT_EQ(verdict, "PASSED");
  const std::string record = functest::RecordPathFor(r.test().report.ReportFileName);
  const std::string whole = testenv::readFile(record);
  r.bench->ShutDown();

  ASSERT_NO_FATAL_FAILURE(reach());
  history::Outbox outbox(location);
  ASSERT_EQ(outbox.entries(true).size(), 1u);
  // Torn first: the entry stays and the problem is said.
  testenv::writeFile(record, whole.substr(0, whole.size() / 2));
  history::Store store(location);
  std::string error;
  ASSERT_TRUE(store.open(error)) << error;
  history::Outbox::SyncResult synced = outbox.sync(store);
  EXPECT_EQ(synced.records, 0);
  ASSERT_EQ(synced.summary.problems.size(), 1u);
  EXPECT_NE(synced.summary.problems[0].find("not a JSON object"), std::string::npos);
  EXPECT_EQ(outbox.entries(true).size(), 1u);
  // Whole again: the run gets the rest of its lines and its end.
  testenv::writeFile(record, whole);
  synced = outbox.sync(store);
  EXPECT_EQ(synced.records, 1);
  EXPECT_TRUE(synced.summary.problems.empty()) << synced.summary.problems[0];
  EXPECT_TRUE(outbox.entries(false).empty());
  const auto runs = store.runs({}, error);
  ASSERT_EQ(runs.size(), 1u) << error;
  EXPECT_EQ(runs[0].verdict, verdict);
  EXPECT_EQ(storedLines(store, runs[0].id), lines);
}

// An import of a run's record while the run is being stored live, and a second writer given the
// same run (a retry after a lost commit), leave the run once with each line once: every insert
// is an upsert on the run's report and start, a step's ordinal and a line's number. A finished
// run is not reopened by a late writer.
TEST_P(History, LiveWritingImportAndRetriesStoreEachLineOnce) {
  FunctionalRig r("good", 60.0, db());
  r.scanBarcodes();
  r.enableOnly({B::EnableTempOtrDac, B::EnablePowerSupplies});
  r.startBench();
  history::Store importer(db());
  int imports = 0;
  std::string record;
  // Imported again and again while the run goes, each time its record as far as it is written.
  ASSERT_TRUE(r.runToEnd(200.0, [&] {
    record = functest::RecordPathFor(r.test().report.ReportFileName);
    history::ImportSummary ignored;
    if (fs::exists(record) && ++imports % 40 == 0) importer.importRecord(record, ignored);
  }));
  EXPECT_GT(imports, 40);
  r.bench->ShutDown();
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> l;
    for (const std::string &t : r.reportLines())
      if (t.rfind("PASSED : ", 0) == 0 || t.rfind("***FAILED : ", 0) == 0) l.push_back(t);
    return l;
  }();
  history::ImportSummary last;
  EXPECT_TRUE(importer.importRecord(record, last)) << last.problems.back();
  EXPECT_EQ(last.known, 1);

  // A late writer of the same run (its events given again): nothing changes.
  const std::vector<nlohmann::json> rec = r.record();
  history::Store late(db());
  functest::RunInfo info;
  late.runBegun(
      {info, rec[0]["start"].get<std::string>(), rec[0]["report"].get<std::string>(), "late", ""});
  EXPECT_TRUE(late.runWasStored());
  late.resultWritten({1, "late", "LATE LINE", false, 1, 0.0, nullptr});
  late.runEnded({1, false, "", 0.0, "FAILED", ""});

  std::string error;
  history::Store store(db());
  const auto runs = store.runs({}, error);
  ASSERT_EQ(runs.size(), 1u) << error;
  EXPECT_EQ(runs[0].verdict, "PASSED");
  EXPECT_EQ(storedLines(store, runs[0].id), lines);
  EXPECT_EQ(store.steps(runs[0].id, error).size(), 2u);

  // A second writer carrying on an unfinished run from its first line: the lines it repeats are
  // there once, the ones it adds follow.
  history::Store first(db()), second(db());
  const functest::RunEvent run{info, "2026-03-01T10:00:00+01:00", "retry_DN_1_0.txt", "p", "b"};
  ASSERT_EQ(first.runBegun(run), "");
  ASSERT_EQ(first.stepBegun(1, "STEP", 0.0), "");
  for (const char *check : {"A", "B"})
    ASSERT_EQ(first.resultWritten({1, "STEP", check, true, 1, 0.0, nullptr}), "");
  ASSERT_EQ(second.runBegun(run), "");
  EXPECT_FALSE(second.runWasStored());
  ASSERT_EQ(second.stepBegun(1, "STEP", 0.0), "");
  for (const char *check : {"A", "B", "C"})
    ASSERT_EQ(second.resultWritten({1, "STEP", check, true, 1, 0.0, nullptr}), "");
  ASSERT_EQ(second.runEnded({0, false, "", 0.0, "PASSED", ""}), "");
  ASSERT_EQ(first.runEnded({1, false, "", 0.0, "FAILED", ""}), "");  // finished: not downgraded
  const auto retried = store.runs({}, error);
  const auto it = std::find_if(retried.begin(), retried.end(),
                               [](const auto &x) { return x.report == "retry_DN_1_0.txt"; });
  ASSERT_NE(it, retried.end());
  EXPECT_EQ(it->verdict, "PASSED");
  EXPECT_EQ(storedLines(store, it->id),
            (std::vector<std::string>{"PASSED : A", "PASSED : B", "PASSED : C"}));
  EXPECT_EQ(store.steps(it->id, error).size(), 1u);
}

// Runs of benches in three time zones, 6 s apart: --history and the yield take them in the
// order they started, not by their local clocks.
TEST_P(History, RunsAreOrderedByTheirInstant) {
  testenv::TempDir records;
  const char *starts[4][3] = {{"2026-03-01T18:00:00+09:00", "tokyo", "FAILED"},
                              {"2026-03-01T04:00:06-05:00", "newyork", "PASSED"},
                              {"2026-03-01T09:00:12Z", "utc", "PASSED"},
                              {"2026-03-01T18:00:18+09:00", "tokyo", "PASSED"}};
  for (int k = 0; k < 4; ++k) {
    nlohmann::json run = {{"type", "run"},
                          {"start", starts[k][0]},
                          {"cardNumber", 317},
                          {"report", "zone_DN_317_" + std::to_string(k) + ".txt"},
                          {"barcodes", {{"board", "BRD-1"}}},
                          {"station", starts[k][1]}};
    nlohmann::json line = {
        {"type", "result"}, {"check", "CHECK"}, {"passed", std::string(starts[k][2]) == "PASSED"}};
    nlohmann::json end = {{"type", "end"}, {"verdict", starts[k][2]}};
    testenv::writeFile(records.file("zone_" + std::to_string(k) + ".jsonl"),
                       run.dump() + "\n" + line.dump() + "\n" + end.dump() + "\n");
  }
  history::Store store(db());
  const history::ImportSummary s = store.importFolder(records.path().string());
  ASSERT_EQ(s.runs, 4) << (s.problems.empty() ? "" : s.problems[0]);
  std::string error;
  const auto runs = store.runs({}, error);
  ASSERT_EQ(runs.size(), 4u) << error;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(runs[k].start, starts[k][0]) << k;
  const auto yield = store.yield({}, history::YieldBy::Week, error);
  ASSERT_EQ(yield.size(), 1u) << error;
  EXPECT_EQ(yield[0].boards, 1);
  EXPECT_EQ(yield[0].firstPassed, 0);  // the first run failed
  EXPECT_EQ(yield[0].retests, 3);
}

// A transaction whose start meets another program's lock ends, and the connection takes the
// next import; a reader whose connection the server ended answers the next question; a reader
// that answered from the empty stand-in reads the store once runs are in it.
TEST_P(History, ConnectionsRecoverFromLocksAndLostConnections) {
  const std::string location = db();
  testenv::TempDir records;
  auto recordOf = [&](int k) {
    const std::string file = records.file("r" + std::to_string(k) + ".jsonl");
    testenv::writeFile(file, nlohmann::json({{"type", "run"},
                                             {"start", "2026-03-01T09:00:0" + std::to_string(k)},
                                             {"cardNumber", k},
                                             {"report", "lock_DN_1_" + std::to_string(k)}})
                                     .dump() +
                                 "\n{\"type\":\"end\"}\n");
    return file;
  };
  history::Store reader(location);
  std::string error;
  EXPECT_TRUE(reader.runs({}, error).empty()) << error;  // the stand-in: nothing made yet

  history::Store store(location);
  ASSERT_TRUE(store.open(error, 200)) << error;
  history::Database holder;
  ASSERT_TRUE(holder.open(location, history::Database::Mode::Write, 200, error)) << error;
  {
    history::Transaction held(holder);
    ASSERT_TRUE(held.ok()) << held.error();
    history::ImportSummary refused;
    EXPECT_FALSE(store.importRecord(recordOf(1), refused));
    EXPECT_TRUE(store.lastFailureBusy());
  }
  history::ImportSummary taken;
  EXPECT_TRUE(store.importRecord(recordOf(1), taken)) << taken.problems.back();
  EXPECT_EQ(taken.runs, 1);
  EXPECT_FALSE(store.lastFailureBusy());
  const auto runs = reader.runs({}, error);  // the stand-in is dropped
  EXPECT_EQ(runs.size(), 1u) << error;

  if (server()) {
    // The server ends every other connection to the store, as a restart does.
    history::Database admin;
    ASSERT_TRUE(admin.open(location, history::Database::Mode::Write, 5000, error)) << error;
    ASSERT_TRUE(
        admin.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname "
                   "= current_database() AND pid <> pg_backend_pid()",
                   error))
        << error;
    EXPECT_EQ(reader.runs({}, error).size(), 1u) << error;
    history::ImportSummary again;
    EXPECT_FALSE(store.importRecord(recordOf(2), again));  // the writer's connection is gone
    EXPECT_FALSE(store.lastFailureBusy());
    ASSERT_TRUE(store.open(error)) << error;  // opened afresh
    EXPECT_TRUE(store.importRecord(recordOf(2), again)) << again.problems.back();
    EXPECT_EQ(reader.runs({}, error).size(), 2u) << error;
  }
}

// A store of the version before the keys, with the duplicates concurrent writers could leave
// (a run's lines and steps twice), is brought up to date keeping every run, each line once, and
// says what it does. Runs of other records (2,500 sharing the first run's start, one whose start
// is no date) get their instants too, a thousand to a statement.
TEST_P(History, OlderStoreGetsItsKeysKeepingEveryRun) {
  {
    FunctionalRig r("good", 60.0, db());
    statusRun(r);
    statusRun(r);
  }
  std::string error;
  history::Database raw;
  ASSERT_TRUE(raw.open(db(), history::Database::Mode::Write, 5000, error)) << error;
  // Back to version 3, with the first run's steps and lines stored twice.
  ASSERT_TRUE(raw.exec(
      "DROP INDEX results_run; DROP INDEX steps_ordinal; DROP INDEX runs_start_utc; "
      "CREATE INDEX results_run ON results(run_id, line); "
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 2500) "
      "INSERT INTO runs(start, report, origin) SELECT (SELECT MIN(start) FROM runs), "
      "'gen' || k, 'import' FROM n; "
      "INSERT INTO runs(start, report, origin) VALUES('no date', 'none', 'import'); "
      "ALTER TABLE runs DROP COLUMN start_utc; ALTER TABLE runs DROP COLUMN steps_on; "
      "INSERT INTO steps(run_id, state, title, clock, ordinal) SELECT run_id, state, title, clock, "
      "ordinal + 100 FROM steps WHERE run_id = (SELECT MIN(id) FROM runs); "
      "ALTER TABLE steps DROP COLUMN ordinal; "
      "INSERT INTO results(run_id, step_id, line, state, step, check_text, check_name, passed, "
      "weight) SELECT r.run_id, (SELECT MAX(t.id) FROM steps s JOIN steps t ON t.run_id = "
      "s.run_id AND t.title = s.title WHERE s.id = r.step_id), r.line, r.state, r.step, "
      "r.check_text, r.check_name, r.passed, r.weight FROM results r WHERE r.run_id = (SELECT "
      "MIN(id) FROM runs); ALTER TABLE runs DROP COLUMN store_start; "
      "ALTER TABLE runs DROP COLUMN store_end; ALTER TABLE runs DROP COLUMN stored_by; " +
          raw.connection().marksSql(history::Store::kApplicationId, 3),
      error))
      << error;
  raw.close();
  history::Store store(db());
  std::vector<std::string> told;
  store.setProgress([&](const std::string &what) { told.push_back(what); });
  ASSERT_TRUE(store.open(error)) << error;
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0], "bringing the results store " + store.path() + " from version 3 to 6");
  EXPECT_EQ(told[1], "results store " + store.path() + ": start instants of 2503 of 2503 runs");
  EXPECT_EQ(told[2], "the results store " + store.path() + " is up to date");
  const auto runs = store.runs({.card = 317}, error);
  ASSERT_EQ(runs.size(), 2u) << error;
  for (const auto &run : runs) {
    EXPECT_EQ(run.resultLines, 12);
    EXPECT_EQ(store.steps(run.id, error).size(), 2u);
    for (const auto &line : store.results(run.id, error)) EXPECT_NE(line.stepId, 0);
  }
  // The keys hold: the same line again is not a second row.
  ASSERT_TRUE(raw.open(db(), history::Database::Mode::Write, 5000, error)) << error;
  EXPECT_FALSE(
      raw.exec("INSERT INTO results(run_id, line, check_text, check_name, passed) SELECT "
               "run_id, line, check_text, check_name, passed FROM results",
               error));
  history::Statement utc = raw.prepare(
      "SELECT COUNT(*), COUNT(DISTINCT start_utc), SUM(CASE WHEN start_utc = (SELECT start_utc "
      "FROM runs WHERE id = (SELECT MIN(id) FROM runs)) THEN 1 ELSE 0 END) FROM runs WHERE "
      "start_utc LIKE '%Z'",
      error);
  ASSERT_TRUE(utc && utc.step()) << error;
  EXPECT_EQ(utc.integer(0), 2502);
  EXPECT_EQ(utc.integer(1), 2);
  EXPECT_EQ(utc.integer(2), 2501);
}

// What is not this program's store, or is of a newer version, is refused and left as it is; a
// store of the version before is brought up to date with its runs.
TEST_P(History, StoresAreRecognisedAndBroughtUpToDate) {
  {
    FunctionalRig r("good", 60.0, db());
    r.test().report.setStation("bench-1");
    statusRun(r);
  }
  std::string error;
  history::Database raw;
  // The store as the version before this one made it: no station, no indexes of its own.
  ASSERT_TRUE(raw.open(db(), history::Database::Mode::Write, 5000, error)) << error;
  ASSERT_TRUE(
      raw.exec("DROP INDEX runs_board; DROP INDEX runs_station; DROP INDEX runs_start; "
               "ALTER TABLE runs DROP COLUMN station; DROP INDEX runs_start_utc; "
               "DROP INDEX steps_ordinal; ALTER TABLE runs DROP COLUMN start_utc; "
               "ALTER TABLE steps DROP COLUMN ordinal; ALTER TABLE runs DROP COLUMN steps_on; "
               "ALTER TABLE runs DROP COLUMN store_start; ALTER TABLE runs DROP COLUMN store_end; "
               "ALTER TABLE runs DROP COLUMN stored_by; " +
                   raw.connection().marksSql(history::Store::kApplicationId, 2),
               error))
      << error;
  raw.close();
  {
    history::Store old(db());
    const auto runs = old.runs({}, error);  // read-only: answered as it is
    ASSERT_EQ(runs.size(), 1u) << error;
    EXPECT_EQ(runs[0].station, "");
  }
  {
    history::Store writer(db());
    ASSERT_TRUE(writer.open(error)) << error;  // writing: brought up to date
  }
  {
    history::Store updated(db());
    const auto runs = updated.runs({.station = ""}, error);
    ASSERT_EQ(runs.size(), 1u) << error;
    EXPECT_EQ(runs[0].verdict, "PASSED");
    EXPECT_EQ(runs[0].resultLines, 12);
    // Its steps were not kept then: taken as a whole run.
    EXPECT_EQ(runs[0].stepsOn, std::nullopt);
    EXPECT_EQ(runs[0].shownVerdict(), "PASSED");
  }
  ASSERT_TRUE(raw.open(db(), history::Database::Mode::Write, 5000, error)) << error;
  history::Statement st = raw.prepare("SELECT COUNT(*) FROM runs WHERE station IS NULL", error);
  ASSERT_TRUE(st && st.step()) << error;
  EXPECT_EQ(st.integer(0), 1);

  // Newer: refused, untouched.
  ASSERT_TRUE(raw.exec(raw.connection().marksSql(history::Store::kApplicationId, 99), error));
  history::Store newer(db());
  EXPECT_FALSE(newer.open(error));
  EXPECT_NE(error.find("a results store of a newer version (99"), std::string::npos) << error;
  // Another program's database: refused, its table left alone.
  const std::string foreign = store("foreign", true, false);
  history::Database other;
  ASSERT_TRUE(other.open(foreign, history::Database::Mode::Write, 5000, error)) << error;
  ASSERT_TRUE(other.exec("CREATE TABLE parts(id INTEGER)", error)) << error;
  history::Store notOurs(foreign);
  EXPECT_FALSE(notOurs.open(error));
  EXPECT_NE(error.find("not a Tessock results store"), std::string::npos) << error;
  EXPECT_FALSE(notOurs.openReadOnly(error));
  history::Statement tables =
      other.prepare("SELECT COUNT(*) FROM runs", error);  // no store was made in it
  EXPECT_FALSE(tables && tables.step());
}

// Import of what earlier runs left: the records give the same rows as the live store, a text
// report without record gives its lines without values, and nothing is imported twice.
TEST_P(History, ImportIsIdempotentAndMatchesTheLiveStore) {
  std::vector<std::string> lines;
  testenv::TempDir reports;
  {
    FunctionalRig r("temp1_down", 60.0, db());
    lines = statusRun(r);
    statusRun(r);
    for (const auto &e : fs::directory_iterator(r.dir.path()))
      if (e.path().extension() == ".jsonl" || e.path().extension() == ".txt")
        fs::copy_file(e.path(), reports.path() / e.path().filename());
  }
  // The second run's report stands alone; the first run's record is cut after its third line.
  fs::remove(reports.path() / "bench_DN_317_1.jsonl");
  std::string record = testenv::readFile((reports.path() / "bench_DN_317_0.jsonl").string());
  const std::string whole = record;
  size_t cut = 0;
  for (int k = 0; k < 5; ++k) cut = record.find('\n', cut) + 1;
  testenv::writeFile((reports.path() / "bench_DN_317_0.jsonl").string(),
                     record.substr(0, cut) + "{not json\n[1]\n" + record.substr(cut));

  history::Store live(db());
  history::Store fresh(store("fresh"));
  const history::ImportSummary first = fresh.importFolder(reports.path().string());
  EXPECT_EQ(first.files, 2);
  EXPECT_EQ(first.runs, 2);
  EXPECT_EQ(first.results, static_cast<int>(2 * lines.size()));
  ASSERT_EQ(first.problems.size(), 2u);
  EXPECT_NE(first.problems[0].find("bench_DN_317_0.jsonl: line 6: not a JSON object"),
            std::string::npos)
      << first.problems[0];
  const history::ImportSummary again = fresh.importFolder(reports.path().string());
  EXPECT_EQ(again.runs, 0);
  EXPECT_EQ(again.results, 0);
  EXPECT_EQ(again.known, 2);

  std::string error;
  const auto imported = fresh.runs({}, error);
  const auto liveRuns = live.runs({}, error);
  ASSERT_EQ(imported.size(), 2u);
  ASSERT_EQ(liveRuns.size(), 2u);
  // From the record: every field as the live run holds it.
  const auto fromRecord = fresh.results(imported[0].id, error);
  const auto fromLive = live.results(liveRuns[0].id, error);
  ASSERT_EQ(fromRecord.size(), fromLive.size());
  for (size_t k = 0; k < fromLive.size(); ++k) {
    EXPECT_EQ(fromRecord[k].check, fromLive[k].check);
    EXPECT_EQ(fromRecord[k].passed, fromLive[k].passed);
    EXPECT_EQ(fromRecord[k].value, fromLive[k].value);
    EXPECT_EQ(fromRecord[k].low, fromLive[k].low);
    EXPECT_EQ(fromRecord[k].high, fromLive[k].high);
    EXPECT_EQ(fromRecord[k].unit, fromLive[k].unit);
    EXPECT_EQ(fromRecord[k].step, fromLive[k].step);
  }
  EXPECT_EQ(imported[0].start, liveRuns[0].start);
  // Lines of the run were left out: whatever they held, the run cannot keep its verdict.
  EXPECT_EQ(imported[0].verdict, "INCOMPLETE");
  EXPECT_NE(imported[0].reason.find("bench_DN_317_0.jsonl: line 6: not a JSON object"),
            std::string::npos)
      << imported[0].reason;
  EXPECT_EQ(imported[0].origin, "record");
  // From the text report: the lines, card and date, no values.
  const auto textRun = std::find_if(imported.begin(), imported.end(),
                                    [](const auto &r) { return r.origin == "report"; });
  ASSERT_NE(textRun, imported.end());
  EXPECT_EQ(storedLines(fresh, textRun->id), lines);
  EXPECT_EQ(textRun->card, 317);
  EXPECT_EQ(textRun->pcbVersion, 7);
  EXPECT_EQ(textRun->verdict, "FAILED");
  EXPECT_EQ(textRun->start.substr(0, 19), liveRuns[1].start.substr(0, 19));
  for (const auto &r : fresh.results(textRun->id, error)) EXPECT_FALSE(r.value) << r.check;

  // The live store already holds both runs: importing their records adds nothing.
  fs::remove(reports.path() / "bench_DN_317_1.txt");
  testenv::writeFile((reports.path() / "bench_DN_317_0.jsonl").string(), whole);
  const history::ImportSummary intoLive = live.importFolder(reports.path().string());
  EXPECT_EQ(intoLive.runs, 0);
  EXPECT_EQ(intoLive.known, 1);
  EXPECT_TRUE(intoLive.problems.empty()) << intoLive.problems[0];

  // A record cut before its end imports as unfinished; a missing folder is a problem, no crash.
  testenv::TempDir cutDir;
  testenv::writeFile(cutDir.file("cut_DN_1_0.jsonl"), whole.substr(0, cut));
  history::Store third(store("third"));
  EXPECT_EQ(third.importFolder(cutDir.path().string()).runs, 1);
  EXPECT_EQ(third.runs({.verdict = "UNFINISHED"}, error).size(), 1u);
  EXPECT_FALSE(third.importFolder(dir.file("missing")).problems.empty());
}

// The administrator's set-up makes the store once (a second time changes nothing); a bench on a
// server's empty database does not make it and names the set-up.
TEST_P(History, SetUpMakesTheStoreAndABenchDoesNot) {
  const std::string location = server() ? store("setup", true, false) : dir.file("setup.sqlite");
  std::string error;
  if (server()) {
    history::Store bench(location);
    EXPECT_FALSE(bench.open(error));
    EXPECT_TRUE(bench.lastFailureRefused());
    EXPECT_NE(error.find("the results store is not set up; its administrator sets it up with "
                         "tessock-cli --results-db " +
                         history::ShownLocation(location) + " --init-store"),
              std::string::npos)
        << error;
    history::Database raw;
    ASSERT_TRUE(raw.open(location, history::Database::Mode::Write, 5000, error)) << error;
    history::Statement tables = raw.prepare(
        "SELECT COUNT(*) FROM pg_tables WHERE schemaname = "
        "current_schema()",
        error);
    ASSERT_TRUE(tables && tables.step()) << error;
    EXPECT_EQ(tables.integer(0), 0);
  }
  const std::string version = std::to_string(history::Store::kVersion);
  const std::string roles =
      "roles: none on a SQLite file; whoever may write the file may change it";
  std::vector<std::string> said;
  {
    history::Store admin(location);
    ASSERT_TRUE(admin.setUp(said, error)) << error;
  }
  ASSERT_GE(said.size(), 3u);
  EXPECT_EQ(said.front(), "store: made, version " + version);
  EXPECT_EQ(said.back(), "done");
  if (server()) {
    for (const char *granted : {"role tessock_bench: granted INSERT on results",
                                "role tessock_bench: granted UPDATE (finished) on runs",
                                "role tessock_reader: granted SELECT on tessock_store"})
      EXPECT_NE(std::find(said.begin(), said.end(), granted), said.end()) << granted;
  } else {
    EXPECT_EQ(said[1], roles);
  }
  said.clear();
  history::Store again(location);
  ASSERT_TRUE(again.setUp(said, error)) << error;
  const std::vector<std::string> unchanged =
      server() ? std::vector<std::string>{"store: version " + version + ", up to date",
                                          "nothing changed"}
               : std::vector<std::string>{"store: version " + version + ", up to date", roles,
                                          "nothing changed"};
  EXPECT_EQ(said, unchanged);
}

// Each run keeps when the store received its start and end (the server's clock; a file's: the
// writer's, UTC) beside the bench's start.
TEST_P(History, RunsKeepTheStoreTimes) {
  {
    FunctionalRig r("good", 60.0, db());
    statusRun(r);
  }
  history::Store store(db());
  std::string error;
  const auto runs = store.runs({}, error);
  ASSERT_EQ(runs.size(), 1u) << error;
  const std::regex utc("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  EXPECT_TRUE(std::regex_match(runs[0].storeStart, utc)) << runs[0].storeStart;
  EXPECT_TRUE(std::regex_match(runs[0].storeEnd, utc)) << runs[0].storeEnd;
  EXPECT_LE(runs[0].storeStart, runs[0].storeEnd);
  EXPECT_TRUE(history::ClockDifference(runs[0]).has_value());
}

// The bench's clock against the store's: flagged beyond five minutes either way, for live runs
// only, and said at the end of the run's line.
TEST(ClockDifference, FlaggedBeyondFiveMinutesOnLiveRuns) {
  struct Case {
    const char *origin, *start, *storeStart;
    std::optional<long long> difference;
    const char *mark;  // the line under the run's in --history, "" for none
  };
  const Case cases[] = {
      {"live", "2026-12-07T09:15:02+01:00", "2026-12-07T06:10:02Z", 7500,
       "     !  bench clock 2 h 5 min ahead of the store's\n"},
      {"live", "2026-12-07T09:15:02+01:00", "2026-12-07T08:20:03Z", -301,
       "     !  bench clock 5 min 1 s behind the store's\n"},
      {"live", "2026-12-07T09:15:02+01:00", "2026-12-07T08:20:02Z", -300, ""},
      {"live", "2026-12-08T00:00:00-05:00", "2026-12-06T04:59:00Z", 2 * 86400 + 60,
       "     !  bench clock 2 d 0 h ahead of the store's\n"},
      {"record", "2026-12-07T09:15:02+01:00", "2026-12-09T06:10:02Z", std::nullopt, ""},
      {"live", "2026-12-07T09:15:02+01:00", "", std::nullopt, ""},
      {"live", "2026-12-07T09:15:02", "2026-12-07T06:10:02Z", std::nullopt, ""},
  };
  for (const Case &c : cases) {
    history::RunRow r;
    r.origin = c.origin;
    r.start = c.start;
    r.storeStart = c.storeStart;
    r.report = "R";
    EXPECT_EQ(history::ClockDifference(r), c.difference) << c.start << " " << c.storeStart;
    const std::string table = history::RunsTable({r});
    EXPECT_EQ(table.substr(table.find(" R\n") + 3), std::string(c.mark) + "1 run\n") << table;
  }
}

// ------------------------------------------------------ every question on a store with runs

// A run given to the store line by line, as the bench gives it. `verdict` empty: no end.
struct FedRun {
  std::string start, station, board;
  int card = 0;
  double secondStep = 0, last = 0;  // the second step's start and the run's last line's clock
  std::vector<std::tuple<std::string, bool, std::optional<functest::Measurement>>> first, second;
  std::string verdict;
};

void feed(history::Store &store, const FedRun &r, int k) {
  functest::RunInfo info;
  info.variant = "bench";
  info.cardNumber = r.card;
  info.boardBarcode = r.board;
  const std::string report = rt::format("/lab/r_DN_%d_%d.txt", r.card, k);
  ASSERT_EQ(store.runBegun({info, r.start, report, "tessock test", r.station}), "");
  const std::string titles[2] = {"TEST HV LEVELS", "TEST POWER SUPPLIES"};
  const int states[2] = {5, 12};
  for (int step = 0; step < 2; ++step) {
    const auto &lines = step ? r.second : r.first;
    ASSERT_EQ(store.stepBegun(states[step], titles[step], step ? r.secondStep : 0), "");
    for (size_t n = 0; n < lines.size(); ++n) {
      const auto &[check, passed, m] = lines[n];
      const double clock = step ? (n + 1 == lines.size() ? r.last : r.secondStep + n) : 50.0 + n;
      ASSERT_EQ(store.resultWritten(
                    {states[step], titles[step], check, passed, 1, clock, m ? &*m : nullptr}),
                "");
    }
  }
  if (!r.verdict.empty()) {
    ASSERT_EQ(store.runEnded({r.verdict == "FAILED" ? 1.0 : 0.0, false, "", r.last, r.verdict}),
              "");
  }
}

// The command line's answer to `args` on the store (nothing on its error stream).
std::string cli(const std::string &location, std::vector<std::string> args) {
  std::vector<char *> argv = {const_cast<char *>("tessock-cli")};
  for (std::string &a : args) argv.push_back(a.data());
  cli::HistoryOptions o;
  std::string error;
  for (int i = 1; i < static_cast<int>(argv.size()); ++i)
    EXPECT_TRUE(cli::parseHistoryOption(static_cast<int>(argv.size()), argv.data(), i, o, error))
        << argv[i];
  EXPECT_TRUE(error.empty() && cli::checkHistoryOptions(o, error)) << error;
  std::ostringstream out, err;
  EXPECT_EQ(cli::runHistoryCommands(o, location, out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  return out.str();
}

// Checks that fail a different number of times in a different number of lines checked, limits
// on one side only, a board tested again, a run without its end: every question of the store
// answers on both backends, with no error, and the command line prints what the runs hold.
TEST_P(History, EveryQuestionAnswersOnAStoreWithRuns) {
  using functest::Measurement;
  auto alpha = [](double v) {  // a low limit only
    return std::tuple{rt::format("ALPHA CH1 : %g [V]", v), v >= 1,
                      std::optional(Measurement(v, "V", 1.0, {}))};
  };
  auto beta = [](double v) {  // a high limit only
    return std::tuple{rt::format("BETA CH2 : %g [mA]", v), v <= 5,
                      std::optional(Measurement(v, "mA", std::nullopt, 5.0))};
  };
  auto gamma = [](bool passed) {
    return std::tuple{std::string("GAMMA lamp OK"), passed, std::optional<Measurement>()};
  };
  const std::vector<FedRun> runs = {
      {"2026-03-02T09:00:00+01:00",
       "bench-1",
       "B-1",
       1,
       100,
       130,
       {alpha(2)},
       {beta(3), beta(4), gamma(true), gamma(true), gamma(true)},
       "PASSED"},
      {"2026-03-02T11:00:00+01:00",
       "bench-1",
       "B-1",
       1,
       110,
       141,
       {alpha(0.5)},
       {beta(3), beta(4), gamma(true), gamma(true), gamma(true)},
       "FAILED"},
      {"2026-03-09T09:00:00+01:00",
       "bench-2",
       "B-2",
       2,
       120,
       152,
       {alpha(0.25)},
       {beta(6), beta(7), gamma(true), gamma(true), gamma(true)},
       "FAILED"},
      {"2026-03-10T09:00:00+01:00",
       "bench-2",
       "B-3",
       3,
       130,
       163,
       {alpha(0.75)},
       {beta(3), beta(4), gamma(true), gamma(false), gamma(true)},
       "FAILED"},
      {"2026-03-11T09:00:00+01:00", "bench-2", "B-3", 3, 900, 999, {}, {gamma(true)}, ""},
  };
  {
    history::Store store(db());
    std::string error;
    ASSERT_TRUE(store.open(error)) << error;
    for (size_t k = 0; k < runs.size(); ++k) ASSERT_NO_FATAL_FAILURE(feed(store, runs[k], k));
  }
  history::Store store(db());
  std::string error;
  const auto all = store.runs({}, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[4].verdict, "UNFINISHED");
  EXPECT_EQ(store.countRuns({}, error), 5);
  EXPECT_EQ(store.countRuns({.verdict = "failed"}, error), 3);
  const auto page = store.runs({}, 1, 2, error);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].id, all[1].id);
  EXPECT_EQ(page[1].id, all[2].id);
  EXPECT_EQ(store.runs({}, 4, 10, error).size(), 1u);
  EXPECT_EQ(store.steps(all[2].id, error).size(), 2u);
  EXPECT_EQ(store.results(all[2].id, error).size(), 6u);
  EXPECT_EQ(store.checkNames(error),
            (std::vector<std::string>{"ALPHA CH1 : # [V]", "BETA CH2 : # [mA]", "GAMMA lamp OK"}));
  EXPECT_EQ(store.failures({}, error, true).size(), 4u);
  EXPECT_EQ(store.yield({}, history::YieldBy::Day, error).size(), 3u);
  EXPECT_EQ(store.values("BETA", {.station = "bench-2"}, error).size(), 4u);
  // The first step ran 100, 110, 120 and 130 s in the finished runs, the second 30 to 33 s to
  // its last line; the unfinished run does not count.
  const std::map<int, double> seconds = store.stepSeconds(error);
  EXPECT_EQ(seconds, (std::map<int, double>{{5, 115.0}, {12, 31.5}}));
  ASSERT_EQ(error, "");

  // The check filter finds the names first: pieces of numbers, whole numbers, blanks that the
  // name does not keep, texts that no name holds, one word that the names alone decide, the
  // names' own mark.
  const std::vector<std::pair<std::string, long long>> checkFilters = {
      {"CH1 : 0.5 [", 1}, {"0.25", 1},        {"5 [V]", 3},  {"2 : 3", 3}, {"lamp OK", 5},
      {"lamp  OK", 0},    {" 7 [mA", 1},      {"HA CH1", 4}, {"ZETA", 0},  {"\t", 0},
      {"OK", 5},          {"ALPHA CH1 :", 4}, {"V]", 4},     {"#", 0},     {"OK ", 0}};
  for (const auto &[text, expected] : checkFilters)
    EXPECT_EQ(store.countRuns({.check = text}, error), expected) << '"' << text << '"';
  const auto sevens = store.runs({.check = " 7 [mA"}, error);
  ASSERT_EQ(sevens.size(), 1u);
  EXPECT_EQ(sevens[0].id, all[2].id);
  const auto sevenFailures = store.failures({.check = "BETA CH2 : 7"}, error);
  ASSERT_EQ(sevenFailures.size(), 2u);
  EXPECT_EQ(sevenFailures[0].name, "BETA CH2 : # [mA]");
  EXPECT_EQ(sevenFailures[0].failed, 2);
  EXPECT_EQ(sevenFailures[1].checked, 1);
  EXPECT_EQ(store.values("BETA", {.check = "CH1 : 0.5 ["}, error).size(), 2u);
  ASSERT_EQ(error, "");
  // A chart's values: the newest lines of that one name, oldest first.
  const auto newest = store.newestValues("BETA CH2 : # [mA]", {}, 4, error);
  ASSERT_EQ(newest.size(), 4u);
  EXPECT_EQ(newest[0].run.id, all[2].id);
  EXPECT_EQ(newest[1].run.id, all[2].id);
  EXPECT_EQ(*newest[0].result.value + *newest[1].result.value, 13.0);
  EXPECT_EQ(newest[3].run.id, all[3].id);
  EXPECT_EQ(newest[3].result.high, 5.0);
  EXPECT_EQ(store.newestValues("ALPHA CH1 : # [V]", {.station = "bench-1"}, 10, error).size(), 2u);
  EXPECT_TRUE(store.newestValues("ALPHA", {}, 10, error).empty());
  ASSERT_EQ(error, "");

  // Ranked by lines failed, then runs: not by the lines checked.
  EXPECT_EQ(cli(db(), {"--failures"}),
            "FAILED  CHECKED   RUNS  CHECK\n"
            "     3        4      3  ALPHA CH1 : # [V]\n"
            "     2        8      1  BETA CH2 : # [mA]\n"
            "     1       13      1  GAMMA lamp OK\n"
            "3 checks failed\n");
  EXPECT_EQ(cli(db(), {"--failures", "--by", "station"}),
            "STATION       FAILED  CHECKED   RUNS  CHECK\n"
            "bench-1            1        2      1  ALPHA CH1 : # [V]\n"
            "bench-2            2        2      2  ALPHA CH1 : # [V]\n"
            "bench-2            2        4      1  BETA CH2 : # [mA]\n"
            "bench-2            1        7      1  GAMMA lamp OK\n"
            "4 checks failed\n");
  // Each limit on its own side.
  const std::string alphaValues = cli(db(), {"--values", "ALPHA"});
  EXPECT_NE(alphaValues.find("ALPHA CH1 : # [V]\n  4 values  min 0.25  median 0.625  max 2  V  "
                             "limits 1 .. +inf\n"),
            std::string::npos)
      << alphaValues;
  const std::string betaValues = cli(db(), {"--values", "BETA", "--csv"});
  EXPECT_NE(betaValues.find(rt::format("BETA CH2 : # [mA],%lld,", all[2].id)), std::string::npos);
  EXPECT_NE(betaValues.find(",6,mA,,5,FAILED\r\n"), std::string::npos) << betaValues;
  EXPECT_NE(cli(db(), {"--values", "BETA"})
                .find("  8 values  min 3  median 4  max 7  mA  limits "
                      "-inf .. 5\n"),
            std::string::npos);
  EXPECT_EQ(cli(db(), {"--yield", "--by", "week"}),
            "WEEK          BOARDS  FIRST-PASS    YIELD   RUNS  RETESTS\n"
            "2026-W10           1           1   100.0%      2        1\n"
            "2026-W11           2           0     0.0%      2        0\n"
            "2 groups\n");
  const std::string board = cli(db(), {"--board", "B-3"});
  EXPECT_TRUE(board.ends_with("\n2 runs\n")) << board;
  EXPECT_NE(board.find("UNFINISHED"), std::string::npos);
  const std::string card = cli(db(), {"--history", "--card", "1", "--verdict", "failed"});
  // The run line ends with its report; these runs, fed with starts long before the store got
  // them, are followed by the line of the bench's clock.
  EXPECT_NE(card.find("  /lab/r_DN_1_1.txt\n     !  bench clock "), std::string::npos) << card;
  EXPECT_TRUE(card.ends_with(" behind the store's\n1 run\n")) << card;
  const std::string junit = dir.file("march.xml");
  EXPECT_EQ(cli(db(), {"--export-junit", junit, "--from", "2026-03-01", "--to", "2026-03-31"}),
            "wrote " + junit + " (5 runs)\n");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(junit.c_str()));
  // 25 lines, and the unfinished run's case "run complete" as an error.
  EXPECT_EQ(doc.child("testsuites").attribute("tests").as_int(), 26);
  EXPECT_EQ(doc.child("testsuites").attribute("failures").as_int(), 6);
  EXPECT_EQ(doc.child("testsuites").attribute("errors").as_int(), 1);
}

// A bench with earlier runs in its store estimates the time left from them; the store answers
// on a thread of its own, so the run starts without waiting for it.
TEST_P(History, EstimateComesFromEarlierRuns) {
  FunctionalRig r("good", 60.0, db());
  statusRun(r);
  r.scanBarcodes();
  r.enableOnly({B::EnableTempOtrDac, B::EnablePowerSupplies});
  r.startBench();
  functest::Progress &progress = r.bench->progress;
  for (int k = 0; k < 1000 && !progress.estimatesSettled(); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const functest::ProgressSnapshot p = progress.snapshot();
  EXPECT_TRUE(p.active);
  EXPECT_TRUE(p.leftFromHistory);
  EXPECT_TRUE(r.runToEnd(200.0));
  const int page = r.p.TestCFCPanel;
  for (int k = 0; k < r.rt().GetNumTextBoxLines(page, ctl::Test::LogBox); ++k)
    EXPECT_EQ(r.rt().GetTextBoxLine(page, ctl::Test::LogBox, k).find("typical durations"),
              std::string::npos);
}

// A server that takes the connection and never answers: the run goes from step to step as on
// an empty store, the question still out when it ends; the estimate stays the typical one.
TEST(HistoryStalledServer, RunNeverWaitsForTheStepTimes) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 16), 0);  // the kernel takes the connections; nobody answers
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &size), 0);
  const std::string location =
      rt::format("postgresql://tessock@127.0.0.1:%d/results?connect_timeout=5", ntohs(at.sin_port));
  {
    FunctionalRig r("good", 60.0, location);
    statusRun(r);
    EXPECT_EQ(r.failedChecks().size(), 0u);
    EXPECT_TRUE(r.bench->stepTimes.pending());
    EXPECT_FALSE(r.bench->progress.estimatesSettled());
    EXPECT_FALSE(r.bench->progress.snapshot().leftFromHistory);
  }
  ::close(listener);
}

// A server location is recognised in both of libpq's forms, and no message shows its password,
// whether the location is well formed or not; a keyword string never becomes a file.
TEST(StoreLocation, ServerLocationsAreParsedAndPasswordsNeverShown) {
  using history::IsServerLocation;
  using history::ShownLocation;
  EXPECT_TRUE(IsServerLocation("postgresql://u:pw@host/db"));
  EXPECT_TRUE(IsServerLocation("host=/tmp user=u password=S3cr3tPW dbname=x"));
  EXPECT_TRUE(IsServerLocation("  dbname = lab"));
  EXPECT_FALSE(IsServerLocation("results=old.sqlite"));
  EXPECT_FALSE(IsServerLocation("/data/host=1/results.sqlite"));
  EXPECT_EQ(ShownLocation("postgresql://tessock:S3cr3tPW@[::1/lab"),
            "postgresql://tessock:***@[::1/lab");
  EXPECT_EQ(ShownLocation("postgresql://u@h/db?password=S3cr3tPW&sslmode=off"),
            "postgresql://u@h/db?password=***&sslmode=off");
  EXPECT_EQ(ShownLocation("host=h password='a b' dbname=x"), "host=h password=*** dbname=x");
  testenv::TempDir here;
  const fs::path was = fs::current_path();
  fs::current_path(here.path());
  for (const std::string location :
       {"postgresql://tessock:S3cr3tPW@[::1/lab", "postgresql://tessock:S3cr%zzPW@localhost/lab",
        "postgresql://tessock:S3cr3tPW@/lab?host=/nonexistent",
        "host=/nonexistent user=tessock password=S3cr3tPW dbname=lab connect_timeout=1",
        "host=/nonexistent user=tessock password='S3cr3tPW dbname=lab"}) {
    history::Store store(location);
    std::string error;
    EXPECT_FALSE(store.open(error)) << location;
    EXPECT_EQ(error.find("S3cr"), std::string::npos) << error;
    EXPECT_EQ(store.runs({}, error).size(), 0u);
    EXPECT_EQ(error.find("S3cr"), std::string::npos) << error;
    EXPECT_NE(error, "");
  }
  EXPECT_TRUE(fs::is_empty(here.path()));  // no file was made for a keyword string
  fs::current_path(was);
}

// The outbox of a store is one, however the store is named; an entry whose process id now
// belongs to another process (another start) is not taken for a running writer.
TEST(Outbox, KeyedByTheStoreAndItsOwnersStart) {
  testenv::TempDir here;
  const fs::path was = fs::current_path();
  fs::current_path(here.path());
  history::Outbox relative("st.sqlite"), absolute(here.file("st.sqlite")),
      dotted(here.file("sub/../st.sqlite")), other(here.file("other.sqlite"));
  fs::current_path(was);
  EXPECT_EQ(relative.folder(), absolute.folder());
  EXPECT_EQ(dotted.folder(), absolute.folder());
  EXPECT_NE(other.folder(), absolute.folder());
  EXPECT_EQ(history::Outbox("postgresql://u:one@h/db").folder(),
            history::Outbox("postgresql://u:two@h/db").folder());
  fs::create_directories(absolute.folder());
  // This process's id with another start: the process that wrote it is gone.
  testenv::writeFile(absolute.folder() + "/reused.run",
                     std::to_string(::getpid()) + " 999999 1\n" + here.file("r.jsonl") + "\n");
  const auto settled = absolute.entries(true);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].start, 1);
  fs::remove_all(absolute.folder());
}

// Text a spreadsheet, an XML reader or a browser could take for something else: in barcodes,
// comments, the station's name and check texts of a record that was stopped but says PASSED.
const std::vector<std::string> kHostile = {"-2+3+cmd|' /C calc'!A0",
                                           "=HYPERLINK(\"http://x\",\"y\")",
                                           "+1+1",
                                           "@SUM(A1:A2)",
                                           "\t=1+1",
                                           "\r=1+1",
                                           "<script>alert(1)</script> & ]]> \"'"};

// The cells of CSV text (quoted fields, CRLF line ends).
std::vector<std::string> csvCells(const std::string &csv) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (size_t k = 0; k < csv.size(); ++k) {
    const char c = csv[k];
    if (quoted && c == '"' && k + 1 < csv.size() && csv[k + 1] == '"')
      cells.back() += csv[++k];
    else if (c == '"')
      quoted = !quoted;
    else if (!quoted && (c == ',' || (c == '\r' && csv.compare(k, 2, "\r\n") == 0)))
      cells.emplace_back(), k += c == '\r';
    else
      cells.back() += c;
  }
  cells.pop_back();  // after the last line end
  return cells;
}

TEST_P(History, ExportsAreInertAndAStoppedRunIsStoppedEverywhere) {
  using nlohmann::json;
  json run = {{"type", "run"},
              {"start", "2026-12-07T09:15:02+01:00"},
              {"cardNumber", 317},
              {"variant", kHostile[3]},
              {"report", "bench_DN_317_0.txt"},
              {"station", kHostile[0]},
              {"program", kHostile[2]},
              {"comments", kHostile}};
  run["barcodes"] = {{"device1", kHostile[1]},
                     {"device2", kHostile[4]},
                     {"board", kHostile[1]},
                     {"otr1", kHostile[5]},
                     {"otr2", kHostile[6]}};
  std::string record = run.dump() + "\n" +
                       R"({"type":"step","state":5,"title":"TEST HV LEVELS","clock":1})"
                       "\n";
  for (size_t k = 0; k < kHostile.size(); ++k)
    record += json({{"type", "result"},
                    {"state", 5},
                    {"step", "TEST HV LEVELS"},
                    {"check", kHostile[k]},
                    {"passed", k % 2 == 0},
                    {"value", -3.5 - k},
                    {"unit", "V"},
                    {"low", -12},
                    {"high", -0.25},
                    {"clock", 2.0 + k}})
                  .dump() +
              "\n";
  record += R"({"type":"end","errorCounts":3,"verdict":"PASSED","how":"stopped","clock":12})"
            "\n";
  testenv::TempDir records;
  testenv::writeFile(records.file("bench_DN_317_0.jsonl"), record);
  history::Store store(db());
  const history::ImportSummary summary = store.importFolder(records.path().string());
  ASSERT_EQ(summary.runs, 1) << ::testing::PrintToString(summary.problems);
  std::string error;
  const std::vector<history::RunRow> runs = store.runs({}, error);
  ASSERT_EQ(runs.size(), 1u) << error;
  EXPECT_EQ(runs[0].verdict, "STOPPED");
  EXPECT_EQ(store.runs({.verdict = "STOPPED"}, error).size(), 1u);
  EXPECT_NE(history::RunsTable(runs).find(" STOPPED "), std::string::npos);
  // A text report whose run the operator stopped, without its record: STOPPED as well.
  testenv::TempDir reports;
  testenv::writeFile(
      reports.file("old_DN_318_0.txt"),
      std::string("old_DN_318_0.txt\n\nFUNCTIONAL TEST\n \nMon Dec  7 10:00:00 2026\n\n") +
          functest::kDashes61 +
          "\n \nDevice number send through the fiber : 318\n \nPASSED : ERRC = 0 \n" +
          rt::format(functest::kStoppedLine, 40.35) + "\n");
  history::Store text(History::store("text"));
  EXPECT_EQ(text.importFolder(reports.path().string()).runs, 1);
  EXPECT_EQ(text.runs({.verdict = "STOPPED"}, error).size(), 1u) << error;

  // CSV: every text cell a formula could start is quoted off, numbers are plain numbers.
  const std::string csv =
      history::RunsCsv(runs) + history::FailuresCsv(store.failures({}, error)) +
      history::ValuesCsv(store.values("", {}, error)) +
      history::YieldCsv(store.yield({}, history::YieldBy::Station, error), "station");
  ASSERT_EQ(error, "");
  const std::vector<std::string> cells = csvCells(csv);
  for (const std::string &cell : cells) {
    if (cell.empty() || cell[0] != '-') {
      EXPECT_EQ(std::string("=+@\t\r").find(cell.empty() ? 'x' : cell[0]), std::string::npos)
          << cell;
      continue;
    }
    char *end = nullptr;
    std::strtod(cell.c_str(), &end);
    EXPECT_EQ(*end, '\0') << "a cell starting with '-' that is no number: " << cell;
  }
  for (const std::string &h : {kHostile[0], kHostile[1], kHostile[3]})
    EXPECT_NE(std::find(cells.begin(), cells.end(), "'" + h), cells.end()) << h;
  for (const char *number : {"-3.5", "-12", "-0.25"})
    EXPECT_NE(std::find(cells.begin(), cells.end(), number), cells.end()) << number;

  // JUnit: the texts as they were, the run an error of its own.
  const std::string xml = history::JUnitXml(store, runs, error);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str(), pugi::parse_default & ~pugi::parse_wconv_attribute))
      << xml;
  std::vector<std::string> names;
  for (pugi::xml_node suite : doc.child("testsuites").children("testsuite")) {
    EXPECT_EQ(std::string(suite.attribute("hostname").value()), kHostile[0]);
    for (pugi::xml_node c : suite.children("testcase"))
      names.push_back(c.attribute("name").value());
  }
  for (const std::string &h : kHostile)
    EXPECT_NE(std::find(names.begin(), names.end(), h), names.end()) << h;
  const pugi::xml_node error_ = doc.select_node("//testcase[@name='run complete']/error").node();
  EXPECT_EQ(std::string(error_.attribute("type").value()), "STOPPED");
  EXPECT_EQ(doc.select_node("//property[@name='verdict']").node().attribute("value").as_string(),
            std::string("STOPPED"));

  // The page: the texts escaped, the same verdict.
  const std::string page = functest::HtmlReportFromRecord(record, "bench_DN_317_0.jsonl");
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  for (const std::string &h : kHostile)
    EXPECT_NE(page.find(functest::EscapeXml(h)), std::string::npos) << h;
  EXPECT_NE(page.find("id=\"verdict\">STOPPED"), std::string::npos);
}

TEST(HistoryFilter, DatesAndVerdictsAreChecked) {
  std::string error;
  EXPECT_TRUE(history::ValidFilter({.from = "2026-12-07", .verdict = "Passed"}, error));
  EXPECT_FALSE(history::ValidFilter({.from = "2026-13-07"}, error));
  EXPECT_EQ(error, "date '2026-13-07' is not a calendar date YYYY-MM-DD");
  EXPECT_FALSE(history::ValidFilter({.to = "7.12.2026"}, error));
  EXPECT_FALSE(history::ValidFilter({.to = "2026-02-30"}, error));
  EXPECT_FALSE(history::ValidFilter({.to = "2025-02-29"}, error));
  EXPECT_TRUE(history::ValidFilter({.to = "2024-02-29"}, error));
  EXPECT_FALSE(history::ValidFilter({.verdict = "maybe"}, error));
  EXPECT_EQ(error, "verdict 'maybe' is not PASSED, FAILED, STOPPED, INCOMPLETE or UNFINISHED");
}

}  // namespace
