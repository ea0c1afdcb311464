# Development shortcuts; the package itself builds with R CMD INSTALL.
.PHONY: setup test check-fast format fuzz memcheck mixing level golden bench bench-chains \
        bench-codes bench-null-test

setup:
	bash tools/setup.sh

test:
	bash tools/test.sh

check-fast:
	MORVANE_CHECK=false bash tools/test.sh

format:
	clang-format -i src/*.cpp src/*.h

fuzz:
	Rscript tools/fuzz.R --cases 5000

memcheck:
	bash tools/memcheck.sh

mixing:
	Rscript tools/mixing.R

level:
	Rscript tools/level.R

# Records the golden results anew: only on purpose (see tools/golden.R).
golden:
	Rscript tools/golden.R

bench:
	Rscript bench/bench.R all

bench-chains:
	Rscript bench/bench_chains.R all

bench-codes:
	Rscript bench/bench_codes.R all

bench-null-test:
	Rscript bench/bench_null_test.R
