# R's survfit(fit, newdata) for the 10 profiles of bench_survzph.cpp and
# cox.zph(fit) (transform "km", terms = FALSE) on the data file that it wrote.
#   Rscript r_survzph.R <data-file>
# Prints the seconds of each (system.time, elapsed); the fit is not timed.
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(survival))
con <- file(args[[1L]], "rb")
head <- readBin(con, "double", 2L)
n <- head[1L]; p <- head[2L]
time <- readBin(con, "double", n)
status <- readBin(con, "double", n)
x <- matrix(readBin(con, "double", n * p), nrow = n, ncol = p, byrow = TRUE)
close(con)
colnames(x) <- paste0("x", seq_len(p))
d <- data.frame(time = time, status = status, x)
f <- as.formula(paste("Surv(time, status) ~", paste(colnames(x), collapse = " + ")))
fit <- coxph(f, data = d, ties = "efron")
nd <- as.data.frame(matrix(0, 10, p, dimnames = list(NULL, colnames(x))))
for (j in 1:10) nd[j, ] <- (j - 5.5) / 3 * ifelse(seq_len(p) %% 2 == 0, -1, 1)
t_surv <- system.time(sf <- survfit(fit, newdata = nd, conf.type = "log", se.fit = TRUE))[["elapsed"]]
t_zph <- system.time(z <- cox.zph(fit, transform = "km", terms = FALSE))[["elapsed"]]
cat(sprintf("R_survfit_10_profiles_s %.3f\n", t_surv))
cat(sprintf("R_cox_zph_km_s %.3f\n", t_zph))
cat(sprintf("R_zph_global_chisq %.10g p %.6g\n", z$table[p + 1, "chisq"], z$table[p + 1, "p"]))
