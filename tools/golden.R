# Records tests/testthat/fixtures/golden.rds: the result and the generator state
# after every case of tests/testthat/helper-golden.R (routine calls, engine chains
# and the first cases of the fuzz corpus), under every kind of R's generator.
# test-golden.R compares the installed package against it.
#
# Run it only on purpose, with the package installed from a build whose draws are
# known to be right: the fixture is what later builds must reproduce exactly.
#   Rscript tools/golden.R [--lib DIR]
source(file.path(dirname(c(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)),
                           commandArgs(FALSE)[match("-f", commandArgs(FALSE)) + 1])[1]), "common.R"))
use_lib()
invisible(suppressPackageStartupMessages(loadNamespace("morvane")))
source(file.path(repo_root, "tests", "testthat", "helper-golden.R"))
Sys.setenv(MORVANE_GOLDEN_DIR = file.path(repo_root, "tests", "testthat", "fixtures"))

if (!load_user_rng()) stop("could not compile fixtures/user_rng.c")
fuzz_env <- golden_fuzz_env(file.path(tools_dir, "fuzz.R"))
golden <- lapply(setNames(golden_kinds, golden_kinds), golden_record_kind,
                 fuzz_env = fuzz_env)
golden$built_from <- system2("git", c("-C", repo_root, "rev-parse", "--short", "HEAD"),
                             stdout = TRUE)
out <- file.path(repo_root, "tests", "testthat", "fixtures", "golden.rds")
saveRDS(golden, out, version = 2)
cat("wrote", out, "(", file.size(out), "bytes )\n")
