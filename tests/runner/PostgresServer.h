// A PostgreSQL server of the test's own: initdb into a temporary folder, postgres listening on a Unix
// socket in that folder alone (no TCP port at all), a password that only the test and the programs it
// starts know. The server refuses to run as root, so under root (CI) initdb and postgres run as the
// unprivileged user nobody, through setpriv.
#pragma once

#include "../services/TestSupport.h"
#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace runner_test {

class CPostgresServer {
public:
    // The folder of Debian's server binaries (the postgresql package), "" when they are not installed.
    static std::string BinDir() {
        std::string best;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            const auto bin = entry.path() / "bin";
            if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "postgres") &&
                bin.string() > best)
                best = bin.string();
        }
        return best;
    }
    // Why the tests cannot have a server here, or "" when they can. In CI a missing server fails.
    static std::string Missing() {
        return BinDir().empty() ? "the PostgreSQL server binaries (initdb, postgres) are not installed: "
                                  "apt-get install postgresql"
                                : "";
    }

    CPostgresServer() : m_Folder("zt_pg"), m_Bin(BinDir()) {
        std::random_device random;
        m_Password = "zt-pw-" + std::to_string(random()) + std::to_string(random());
        if (geteuid() == 0 && chown(m_Folder.Path().c_str(), kNobody, kNobody) != 0)
            throw std::runtime_error("cannot hand " + m_Folder.Path().string() + " to nobody");
        const std::string pwfile = m_Folder.Write("pwfile", m_Password + "\n").string();
        if (geteuid() == 0 && chown(pwfile.c_str(), kNobody, kNobody) != 0)
            throw std::runtime_error("cannot hand the password file to nobody");
        const int status = Wait(Spawn({m_Bin + "/initdb", "-D", Data(), "-U", "zt", "--pwfile=" + pwfile,
                                       "--auth-local=scram-sha-256", "--auth-host=scram-sha-256", "-E", "UTF8",
                                       "--locale=C", "--no-sync", "--no-instructions"},
                                      m_Folder / "initdb.log"));
        std::filesystem::remove(pwfile);
        if (status != 0)
            throw std::runtime_error("initdb failed: " + Log("initdb.log"));
        Start();
    }
    ~CPostgresServer() { Stop(); }
    CPostgresServer(const CPostgresServer&) = delete;
    CPostgresServer& operator=(const CPostgresServer&) = delete;

    void Start() {
        m_Pid = Spawn({m_Bin + "/postgres", "-D", Data(), "-k", m_Folder.Path().string(), "-c", "listen_addresses=",
                       "-c", "fsync=off", "-c", "full_page_writes=off", "-c", "synchronous_commit=off"},
                      m_Folder / "server.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const std::string info = "host=" + m_Folder.Path().string() + " dbname=postgres user=zt";
        while (PQping(info.c_str()) != PQPING_OK) {
            int status = 0;
            if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Pid = -1;
                throw std::runtime_error("postgres ended at its start: " + Log("server.log"));
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("postgres did not answer within 60 s: " + Log("server.log"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // A fast shutdown, as an administrator stops it: open connections are ended.
    void Stop() {
        if (m_Pid <= 0)
            return;
        kill(m_Pid, SIGINT);
        Wait(m_Pid);
        m_Pid = -1;
    }

    const std::string& Password() const { return m_Password; }
    // The URL ztsuite is given for database db: no password in it.
    std::string Url(const std::string& db) const { return "postgresql://zt@/" + db + "?host=" + m_Folder.Path().string(); }
    // The environment that gives ztsuite the password.
    std::pair<std::string, std::string> PasswordEnv() const { return {"PGPASSWORD", m_Password}; }

    // The test's own connection to db, with the password given to libpq directly.
    PGconn* Connect(const std::string& db) const {
        const std::string url = Url(db);
        const char* keys[] = {"dbname", "password", nullptr};
        const char* values[] = {url.c_str(), m_Password.c_str(), nullptr};
        PGconn* conn = PQconnectdbParams(keys, values, 1);
        EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
        return conn;
    }
    void Exec(const std::string& db, const std::string& sql) const {
        PGconn* conn = Connect(db);
        PGresult* r = PQexec(conn, sql.c_str());
        EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
            << sql << ": " << PQresultErrorMessage(r);
        PQclear(r);
        PQfinish(conn);
    }
    // Every row of the query, its columns joined by '|'.
    std::vector<std::string> Rows(const std::string& db, const std::string& sql) const {
        PGconn* conn = Connect(db);
        PGresult* r = PQexec(conn, sql.c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << sql << ": " << PQresultErrorMessage(r);
        std::vector<std::string> rows;
        for (int i = 0; i < PQntuples(r); ++i) {
            std::string row;
            for (int c = 0; c < PQnfields(r); ++c)
                row += (c ? "|" : "") + std::string(PQgetisnull(r, i, c) ? "NULL" : PQgetvalue(r, i, c));
            rows.push_back(row);
        }
        PQclear(r);
        PQfinish(conn);
        return rows;
    }
    std::string One(const std::string& db, const std::string& sql) const {
        const auto rows = Rows(db, sql);
        return rows.empty() ? "no row" : rows[0];
    }
    // A database of its own for a test.
    void CreateDatabase(const std::string& db) const { Exec("postgres", "CREATE DATABASE " + db); }

private:
    static constexpr uid_t kNobody = 65534;

    std::string Data() const { return m_Folder / "data"; }
    std::string Log(const std::string& name) const { return ReadText(m_Folder / name); }
    // Starts argv (as nobody under root) with its output in log.
    pid_t Spawn(std::vector<std::string> argv, const std::string& log) const {
        if (geteuid() == 0)
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start " + argv[0]);
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    CTempFolder m_Folder;
    std::string m_Bin;
    std::string m_Password;
    pid_t m_Pid = -1;
};

} // namespace runner_test
