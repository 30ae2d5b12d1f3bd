# Expected values for oracle_test.cpp, computed with R's survival package.
# Run: Rscript r_oracle.R   (prints the C++ tables pasted into oracle_test.cpp)
# Breslow ties; the coefficients are fixed (no iteration), so the values are
# those of the partial likelihood, score and baseline hazard at that beta.
suppressMessages(library(survival))
time   <- c(3, 3, 3, 5, 5, 5, 5, 7, 7, 8, 8, 11, 15, 15, 15, 15, 18, 18, 18, 23, 25, 30, 30, 30)
status <- c(1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0)
z1     <- c(-0.65, 0.36, -0.18, -2.01, 0.47, 1.33, 0.95, 0.31, -1.79, 0.39, -0.44, -0.31,
            0.84, -0.32, -0.69, -0.25, 0.19, -0.3, -0.59, 0.79, 0.64, -1.25, 1.49, 0.14)
z2     <- c(1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1)
beta   <- c(0.4, -0.8)

fit <- coxph(Surv(time, status) ~ z1 + z2, ties = "breslow", init = beta,
             control = coxph.control(iter.max = 0))
score <- colSums(residuals(fit, type = "score"))
bh <- basehaz(fit, centered = FALSE)        # Breslow, at every distinct time
km <- survfit(Surv(time, status) ~ 1)       # Kaplan-Meier, Greenwood std.err of log S
na <- survfit(Surv(time, status) ~ 1, ctype = 1)

v <- function(name, x) cat(sprintf("const double %s[] = {%s};\n", name,
                                   paste(sprintf("%.17g", x), collapse = ", ")))
v("kLogLik", fit$loglik[1])
v("kScore", score)
v("kBreslow", bh$hazard)
v("kSurv", km$surv)
v("kGreenwood", (km$surv * km$std.err)^2)
v("kCumHaz", na$cumhaz)
