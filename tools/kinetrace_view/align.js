"use strict";
window.kinetraceFeatures = window.kinetraceFeatures || {};
window.kinetraceFeatures.align = { open() {} };
