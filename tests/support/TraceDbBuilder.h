#pragma once
// A small imported-trace database (the SQLite file the system builds from JSON trace files
// and kernel-detail CSV files for one rank), built from SQL in code:
//
//   Vorn::Test::TraceDbBuilder().Schema().SampleRows().Build(folder / "trace.db");
//
// Schema() creates "slice", "flow", "thread", "process", "counter" and "kernel_detail" with
// the import's column lists, and stamps the database with the build's version number so a
// connection that checks the version keeps the file as it is.
//
// SampleRows() adds one small trace:
//   process  "100" python3 (sort 0); "200" Device Hardware, label "NPU" (sort 1)
//   thread   track 1: tid "100" pid "100" MainThread (0); track 2: "21"/"200" SCALAR (1);
//            track 3: "26"/"200" MTE2 (6)
//   slice    id 1: forward 1000-5000 on track 1, python_function, depth 0, args "{}"
//            id 2: aten::add 1500-2000 on track 1, cpu_op, depth 1
//            id 3: Add 2600-2900 on track 2, kernel, cname "good", flag_id "1"
//            id 4: Mul 3500-3800 on track 3, kernel, args NULL, group_id "g1"
//   flow     flow_id "7" async_npu: start ('s') on track 1 at 1500, end ('f') on track 2 at 2600
//   counter  HBM of pid "200" at 1000, args {"read":1.5}
//   kernel_detail  Add on device "0", step "1", task "11", start 2600, duration 300, wait 100,
//                  block_num 8, shapes "8,16;8,16" -> "8,16", FLOAT16, ND
//
// MemcpyRows() adds the copy tasks that ProfilerKernelFixture::MemcpyRows() holds, as
// MEMCPY_ASYNC slices (ids 101-107) whose args spell operation and size in every accepted way:
//   thread track 11: tid "10" "Stream 10";  track 12: tid "9" "Stream 9"  (pid "300")
//   101 "10" HtoD 1 B  2000-2100   102 "10" HtoD 1 B 2200-2400   103 "10" HtoD 2 B 2500-2600
//   104 "10" DtoH 4 B  3000-3300   105 "9"  DtoH 1 B 4000-4050   106 "9"  DtoH 2 B 4100-4200
//   107 "9" no operation, 8 B, 5000 with its end at 4900 (duration column 0)

#include <filesystem>
#include <string>

namespace Vorn::Test {

class TraceDbBuilder {
public:
    // The statements that create "kernel_detail" as the kernel-file import does, for a
    // database the server imported itself.
    static std::string KernelTable();

    TraceDbBuilder& Schema();
    // Needs Schema() first.
    TraceDbBuilder& SampleRows();
    // Needs Schema() first.
    TraceDbBuilder& MemcpyRows();
    // Any further statements, run in the order given.
    TraceDbBuilder& Sql(const std::string& statements);

    // Writes a new database file; throws std::runtime_error when a statement fails.
    void Build(const std::string& path) const;
    void Build(const std::filesystem::path& path) const { Build(path.string()); }

    const std::string& GetSql() const { return sql; }

private:
    std::string sql;
};

}  // namespace Vorn::Test
