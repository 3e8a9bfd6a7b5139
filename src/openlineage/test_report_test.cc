/*
 * Runs JUnit XML through both entry points, the one for text and the one for a file, and compares
 * the cases that reach the sink, or the error. Two helpers collect the cases into a vector, so
 * that the tests can look at a whole report at once. The texts cover how outcome, type and
 * description are settled; the file test covers reading in pieces and the errors of the file
 * system.
 */
#include "openlineage/test_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace lintrace {
namespace {

// Every case of a text, or the error.
Result<std::vector<TestResult>> parse(std::string_view text) {
  std::vector<TestResult> results;
  Status read = ParseTestReport(text, [&](TestResult&& r) { results.push_back(std::move(r)); });
  // Cases handed on before the error are dropped with the vector, as the contract of
  // ParseTestReport asks of its caller.
  if (!read) return std::unexpected(read.error());
  return results;
}

Result<std::vector<TestResult>> readFile(const std::string& path) {
  std::vector<TestResult> results;
  Status read = ReadTestReport(path, [&](TestResult&& r) { results.push_back(std::move(r)); });
  if (!read) return std::unexpected(read.error());
  return results;
}

TEST(TestReportTest, CasesOutcomesAndProperties) {
  // The <error> without a type leaves the property's "not_null" standing, while the <failure>
  // brings its own type. The failure after a skip turns the case into kFail, and "deep" is found
  // although its suite is nested in another.
  auto results = parse(R"(<?xml version="1.0" encoding="utf-8"?>
<testsuites>
  <testsuite name="a">
    <testcase classname="tests.test_orders" name="test_total" time="0.1"/>
    <testcase classname="tests.test_orders" name="test_ids">
      <failure message="assert 1 == 2" type="AssertionError">&lt;trace&gt;</failure>
    </testcase>
    <testcase name="not_null_orders_id">
      <properties>
        <property name="description" value="Ids are never null"/>
        <property name="type" value="not_null"/>
      </properties>
      <error message="boom"/>
    </testcase>
    <testcase name="later"><skipped/></testcase>
    <testcase name="skipped then failed"><skipped/><failure/></testcase>
  </testsuite>
  <testsuite name="nested"><testsuite name="inner"><testcase name="deep"/></testsuite></testsuite>
</testsuites>)");
  ASSERT_TRUE(results) << results.error().text();
  struct Want {
    const char* name;
    TestOutcome outcome;
    const char* type;
    const char* description;
  } want[] = {
      {"tests.test_orders.test_total", TestOutcome::kPass, "", ""},
      {"tests.test_orders.test_ids", TestOutcome::kFail, "AssertionError", ""},
      {"not_null_orders_id", TestOutcome::kFail, "not_null", "Ids are never null"},
      {"later", TestOutcome::kSkip, "", ""},
      {"skipped then failed", TestOutcome::kFail, "", ""},
      {"deep", TestOutcome::kPass, "", ""},
  };
  // Must stop the test on a mismatch, because the loop indexes results by the positions of want.
  ASSERT_EQ(results->size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const TestResult& got = (*results)[i];
    EXPECT_EQ(got.name, want[i].name);
    EXPECT_EQ(got.outcome, want[i].outcome) << want[i].name;
    EXPECT_EQ(got.type, want[i].type) << want[i].name;
    EXPECT_EQ(got.description, want[i].description) << want[i].name;
  }
  // A report without cases is a success with an empty list, not an error.
  auto alone = parse("<testsuite/>");
  ASSERT_TRUE(alone);
  EXPECT_TRUE(alone->empty());
}

TEST(TestReportTest, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "line 1, column 1: no element found"},
      {"<testsuite><testcase></testsuite>", "line 1, column 24: mismatched tag"},
      {"<html><testcase/></html>", "not a JUnit report: the root element is <html>"},
      {"<!DOCTYPE t [<!ENTITY a \"aaaa\">]><testsuite>&a;</testsuite>",
       "entity declarations are not allowed"},
      {"<testsuite>&undefined;</testsuite>", "line 1, column 12: undefined entity"},
  };
  for (const Case& c : cases) {
    auto results = parse(c.text);
    ASSERT_FALSE(results) << c.text;
    EXPECT_EQ(results.error().text(), c.error) << c.text;
  }
}

TEST(TestReportTest, ReadsFilesInPieces) {
  char path[] = "/tmp/lintrace-report-XXXXXX";
  // Creates the file to claim a unique name; the descriptor is not needed, since the stream opens
  // the path again.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // Far more than one piece, so that cases cross the pieces' edges.
    std::ofstream out(path);
    out << "<testsuite>";
    // About 189 kB in all, so a piece of 16 KiB is filled eleven times and a twelfth, shorter read
    // ends the document.
    for (int i = 0; i < 5000; ++i) out << "<testcase classname=\"c\" name=\"t" << i << "\"/>";
    out << "</testsuite>";
  }
  // The block above has ended, so the stream is flushed and closed before the file is read.
  auto results = readFile(path);
  ASSERT_TRUE(results) << results.error().text();
  ASSERT_EQ(results->size(), 5000u);
  EXPECT_EQ(results->back().name, "c.t4999");
  std::remove(path);

  // The path was removed just now, so opening it fails.
  auto missing = readFile(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), std::string("open ") + path + ": no such file or directory");
  // A directory can be opened for reading on Linux, and only the first fread fails; hence the
  // error begins with "read", not "open".
  auto directory = readFile("/");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().text(), "read /: is a directory");
}

}  // namespace
}  // namespace lintrace
