document.body.textContent = 'Pexil';
