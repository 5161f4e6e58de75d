/*
 * Looks up, by file name alone, the strings a test expects to find in a rendered picture. The
 * table is built once, on the first call, and lives until the program ends, so callers share one
 * read-only list per picture. The PDF test collapses runs of spaces both in the text it extracts
 * and in these strings, and skips those left empty, before it searches.
 */
#include "host/tests/picture_strings.h"

#include <map>
#include <stdexcept>

namespace picview::test {

// Padding and repeats are kept: "0" stands twice for line-graph.pic, "     4.5 " has its spaces,
// and the payroll chart has an empty string. A new picture needs an entry under its exact file
// name, extension included, or the call throws.
const std::vector<std::string>& PictureStrings(const std::filesystem::path& picture) {
  // The examples' strings are those of examples/*.pic.txt.
  static const std::map<std::string, std::vector<std::string>> kStrings = {
      {"bar-chart.pic",
       {"QUARTERLY SALES", "Thousands of units, 1987", "UNITS SOLD", "0", "50", "100", "150", "200",
        "250", "Q1", "Q2", "Q3", "Q4", "North", "South", "West"}},
      {"pie-chart.pic",
       {"BUDGET 1988", "Salaries 38%", "Rent 22%", "Supplies 17%", "Travel 13%", "Other 10%"}},
      {"line-graph.pic", {"RAINFALL",    "millimetres per month",
                          "MILLIMETRES", "INCHES",
                          "0",           "25",
                          "50",          "75",
                          "100",         "125",
                          "150",         "175",
                          "200",         "0",
                          "1",           "2",
                          "3",           "4",
                          "5",           "6",
                          "7",           "January",
                          "February",    "March",
                          "April",       "May",
                          "June",        "July",
                          "August",      "September",
                          "October",     "November",
                          "December",    "wettest: 185",
                          "driest: 30",  "Harbour",
                          "Mountain"}},
      {"pcsig0588-demo.pic",
       {"MEDICAL OFFICE BUDGET",
        "HISTORY 1983-1984  FORECAST 1985-1986  ",
        "DOLLARS",
        "(Thousands)",
        "Revenues v.s. Expenses",
        "1983",
        "1984",
        "1985",
        "1986",
        "     4.5 ",
        "       4 ",
        "     3.5 ",
        "       3 ",
        "     2.5 ",
        "       2 ",
        "     1.5 ",
        "       1 ",
        "     0.5 ",
        "       0 ",
        "    -0.5 ",
        "Revenues",
        "Expenses",
        "PROFIT"}},
      {"pcsig0571-payroll.pic",
       {"YOUR COMPANY NAME HERE", "WEEKLY PAYROLL", "DOLLARS", "", "LAB", "OFFICE", "PLANT",
        "MAINT", "400", "350", "300", "250", "200", "150", "100", "50", "0", "REGULAR TIME",
        "OVERTIME"}},
      {"pcsig1875-rfp_aset.pic",
       {"TOTAL ASSETS", "YEAR", "ASSETS", "(Thousands)", "1989 DOLLARS", "1996", "2001", "2006",
        "2011",         "2016", "2021",   "2026",        "2031",         "2036", "2041", "700",
        "600",          "500",  "400",    "300",         "200",          "100",  "0",    "-100"}},
  };
  // The directory is dropped, so a/bar-chart.pic and b/bar-chart.pic give the same list.
  const auto it = kStrings.find(picture.filename().string());
  // An unknown picture throws, since an empty list would let a loop over the strings pass without
  // checking one.
  if (it == kStrings.end()) throw std::invalid_argument("no strings known for " + picture.string());
  return it->second;
}

}  // namespace picview::test
