# Development shortcuts; the package itself builds with R CMD INSTALL.
.PHONY: setup test check-fast format fuzz memcheck mixing level bench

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

bench:
	Rscript bench/bench.R all
